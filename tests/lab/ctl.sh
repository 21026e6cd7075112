#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# Controls a running lab (see lab.sh); callable from any of its namespaces, as root.
#   ctl.sh gateway start [igd1|igd2|pcp|igd1-pcp|pcp-only] [HTTP_PORT] | stop
#                  | signal SIG | rules | pinholes | log
#                                  pcp: IGDv2 with NAT-PMP and PCP; igd1-pcp: IGDv1
#                                  (no IPv6 firewall control) with them; pcp-only: no UPnP;
#                                  HTTP_PORT: another than the lab's, as a router may
#                                  take after a restart
#   ctl.sh gateway drop on|off     the gateway drops every UDP and TCP packet
#                                  sent to it, silently (a router that is down)
#   ctl.sh pcpgw start SCENARIO | start6 SCENARIO [ADDRESS] | stop | requests | log
#                                  the scripted PCP server (pcpgw.py) in the gateway's place;
#                                  start6: over IPv6 on ADDRESS (the gateway's IPv6 one,
#                                  or a link-local one with its zone) (lab.sh --ipv6)
#   ctl.sh rogue start | stop | log
#   ctl.sh peer upnpc ARGS...      upnpc -u <gateway description> ARGS... on the peer
#   ctl.sh wan CMD [ARGS...]       CMD in the WAN peer's namespace (lab.sh --ipv6)
#   ctl.sh host upnpc ARGS...      the same on the host under test
#   ctl.sh testgw start SCENARIO | stop | requests | searches | log
#   ctl.sh fastgw start PROGRAM [ARGS...] | stop | log
#                                  a benchmark gateway program in the gateway's place,
#                                  given --addr <gateway address> --port <http port> ARGS
set -euo pipefail
: "${LAB_DIR:?LAB_DIR is not set}"
. "$LAB_DIR/lab.env"
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

die() { echo "ctl.sh: $*" >&2; exit 1; }

alive() { local s; s=$(ps -o stat= -p "$1") && [[ $s != Z* ]]; }

# stop_pid PIDFILE NS: stops the process named in PIDFILE if it lives in NS.
stop_pid() {
  local pid i
  [ -s "$1" ] || return 0
  pid=$(cat "$1")
  if [ "$(ip netns identify "$pid" 2>/dev/null)" = "$2" ]; then
    # miniupnpd removes its rules and says bye-bye before it exits, which
    # takes a while on a busy machine.
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do alive "$pid" || break; sleep 0.1; done
    if alive "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
      for ((i = 0; i < 50; i++)); do alive "$pid" || break; sleep 0.1; done
    fi
    alive "$pid" && die "process $pid does not stop"
  fi
  rm -f "$1"
}

# wait_http IP NAME LOG PID [PORT]: until PID answers HTTP on IP:PORT
# (default HTTP_PORT; up to 15 s: with other labs coming and going the
# kernel can be slow).
wait_http() {
  local i port=${5:-$HTTP_PORT}
  for ((i = 0; i < 150; i++)); do
    alive "$4" || break
    ip netns exec "$NS_HOST" timeout 1 bash -c 'exec 3<>"/dev/tcp/$0/$1" &&
      printf "GET / HTTP/1.0\r\n\r\n" >&3 && read -r l <&3 && [[ $l == HTTP/* ]]' \
      "$1" "$port" 2>/dev/null && return 0
    sleep 0.1
  done
  tail -n 20 "$3" >&2
  die "$2 does not answer on $1:$port"
}

# Until the device at $1 answers a unicast M-SEARCH from the lab's host:
# its HTTP server may answer before its SSDP side does, and a test must not
# time the device's start instead of the library.
wait_ssdp() {
  ip netns exec "$NS_HOST" python3 - "$1" <<'PY' || { tail -n 20 "$3" >&2; die "$2 does not answer M-SEARCH on $1:1900"; }
import socket, sys, time
request = (f"M-SEARCH * HTTP/1.1\r\nHOST: {sys.argv[1]}:1900\r\n"
           "MAN: \"ssdp:discover\"\r\nMX: 1\r\nST: upnp:rootdevice\r\n\r\n").encode()
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    s.settimeout(0.5)
    for _ in range(30):
        s.sendto(request, (sys.argv[1], 1900))
        try:
            while True:
                _, sender = s.recvfrom(2048)
                if sender[0] == sys.argv[1]:
                    sys.exit(0)
        except socket.timeout:
            pass
sys.exit(1)
PY
}

# The gateway's description URL, on the port that it was started on last.
gateway_desc_url() {
  local port=$HTTP_PORT
  [ -s "$LAB_DIR/gateway.port" ] && port=$(cat "$LAB_DIR/gateway.port")
  echo "http://$GW_IP:$port/rootDesc.xml"
}

flush_chains() {
  local c
  for c in miniupnpd prerouting_miniupnpd postrouting_miniupnpd; do
    ip netns exec "$1" nft flush chain inet filter "$c"
  done
}

# wait_udp NS PORT NAME LOG PID: until a UDP socket listens on PORT in NS.
wait_udp() {
  local i
  for ((i = 0; i < 150; i++)); do
    alive "$5" || break
    ip netns exec "$1" ss -Hlun "sport = :$2" | grep -q . && return 0
    sleep 0.1
  done
  tail -n 20 "$4" >&2
  die "$3 does not listen on UDP port $2"
}

# miniupnpd_start NAME NS LAN_IF WAN_IF IP UUID MODEL [-1] [NATPMP UPNP [HTTP_PORT]]
miniupnpd_start() {
  local name=$1 ns=$2 conf=$LAB_DIR/$1.conf natpmp=${9:-no} upnp=${10:-yes}
  local port=${11:-$HTTP_PORT}
  miniupnpd_stop "$name" "$ns"
  cat >"$conf" <<EOF
ext_ifname=$4
listening_ip=$3
http_port=$port
enable_natpmp=$natpmp
enable_upnp=$upnp
secure_mode=no
uuid=$6
friendly_name=UPC Lab $name
manufacturer_name=UPC Lab
manufacturer_url=http://lab.invalid/
model_name=$7
model_number=2.3.1-lab
model_description=UPC lab $name
model_url=http://lab.invalid/$name
lease_file=$LAB_DIR/$name.leases
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 0-65535 $LAN_NET 0-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
  echo "=== $(date +%T.%N) start ${8:-}" >>"$LAB_DIR/$name.log"
  # Without a syslog daemon, syslog() falls back to the machine's console, a
  # 9600-baud line that every lab shares: each answer to a search for all
  # devices would hold miniupnpd up for tens of milliseconds. Its lines go to
  # the log file on standard error (-d); the console of its own mount
  # namespace is /dev/null.
  ip netns exec "$ns" unshare -m --propagation private sh -c \
    'mount --bind /dev/null /dev/console && exec "$@"' sh \
    miniupnpd -f "$conf" -d -P "$LAB_DIR/$name.pid" ${8:-} \
    </dev/null >>"$LAB_DIR/$name.log" 2>&1 &
  if [ "$upnp" = yes ]; then
    wait_http "$5" "$name" "$LAB_DIR/$name.log" $! "$port"
    wait_ssdp "$5" "$name" "$LAB_DIR/$name.log"
  else wait_udp "$ns" 5351 "$name" "$LAB_DIR/$name.log" $!; fi
}

miniupnpd_stop() {
  stop_pid "$LAB_DIR/$1.pid" "$2"
  flush_chains "$2"
  rm -f "$LAB_DIR/$1.leases"
}

testgw_start() {
  local scenario
  scenario=$(realpath -e "$1") || die "no scenario file $1"
  miniupnpd_stop gateway "$NS_GW"
  stop_pid "$LAB_DIR/testgw.pid" "$NS_GW"
  stop_pid "$LAB_DIR/pcpgw.pid" "$NS_GW"
  rm -f "$LAB_DIR/gateway.port"
  : >"$LAB_DIR/testgw-requests.jsonl"
  : >"$LAB_DIR/testgw-searches.jsonl"
  echo "=== $(date +%T.%N) start $scenario" >>"$LAB_DIR/testgw.log"
  ip netns exec "$NS_GW" python3 -u "$HERE/testgw.py" --addr "$GW_IP" --port "$HTTP_PORT" \
    --scenario "$scenario" --requests "$LAB_DIR/testgw-requests.jsonl" \
    --searches "$LAB_DIR/testgw-searches.jsonl" ${GW_IP6:+--addr6 "$GW_IP6"} </dev/null >>"$LAB_DIR/testgw.log" 2>&1 &
  echo $! >"$LAB_DIR/testgw.pid"
  wait_http "$GW_IP" testgw "$LAB_DIR/testgw.log" $!
}

# The scripted PCP server answers from the gateway's address and, for a
# scenario that asks for it, from a second one on the same link.
pcpgw_start() {
  local scenario address=$2 other=${3-}
  scenario=$(realpath -e "$1") || die "no scenario file $1"
  stop_gateways
  : >"$LAB_DIR/pcpgw-requests.jsonl"
  [ -z "$other" ] || ip -n "$NS_GW" addr add "$other/24" dev "$GW_LAN_IF" 2>/dev/null || true
  echo "=== $(date +%T.%N) start $scenario on $address" >>"$LAB_DIR/pcpgw.log"
  ip netns exec "$NS_GW" python3 -u "$HERE/pcpgw.py" --addr "$address" \
    ${other:+--other-addr "$other"} --scenario "$scenario" \
    --requests "$LAB_DIR/pcpgw-requests.jsonl" \
    </dev/null >>"$LAB_DIR/pcpgw.log" 2>&1 &
  echo $! >"$LAB_DIR/pcpgw.pid"
  wait_udp "$NS_GW" 5351 pcpgw "$LAB_DIR/pcpgw.log" $!
}

# Whatever serves in the gateway's place.
stop_gateways() {
  rm -f "$LAB_DIR/gateway.port"
  miniupnpd_stop gateway "$NS_GW"
  stop_pid "$LAB_DIR/testgw.pid" "$NS_GW"
  stop_pid "$LAB_DIR/fastgw.pid" "$NS_GW"
  stop_pid "$LAB_DIR/pcpgw.pid" "$NS_GW"
}

fastgw_start() {
  miniupnpd_stop gateway "$NS_GW"
  stop_pid "$LAB_DIR/pcpgw.pid" "$NS_GW"
  stop_pid "$LAB_DIR/testgw.pid" "$NS_GW"
  stop_pid "$LAB_DIR/fastgw.pid" "$NS_GW"
  rm -f "$LAB_DIR/gateway.port"
  echo "=== $(date +%T.%N) start $*" >>"$LAB_DIR/fastgw.log"
  ip netns exec "$NS_GW" "$@" --addr "$GW_IP" --port "$HTTP_PORT" \
    </dev/null >>"$LAB_DIR/fastgw.log" 2>&1 &
  echo $! >"$LAB_DIR/fastgw.pid"
  wait_http "$GW_IP" fastgw "$LAB_DIR/fastgw.log" $!
}

case "${1-} ${2-}" in
  "gateway start")
    natpmp=no upnp=yes
    case "${3:-igd2}" in
      igd2) flag= ;;
      igd1) flag=-1 ;;
      pcp) flag= natpmp=yes ;;
      igd1-pcp) flag=-1 natpmp=yes ;;
      pcp-only) flag= natpmp=yes upnp=no ;;
      *) die "gateway start: igd1, igd2, pcp, igd1-pcp or pcp-only, not $3" ;;
    esac
    stop_pid "$LAB_DIR/testgw.pid" "$NS_GW"
    stop_pid "$LAB_DIR/fastgw.pid" "$NS_GW"
    stop_pid "$LAB_DIR/pcpgw.pid" "$NS_GW"
    port=${4:-$HTTP_PORT}
    [[ $port =~ ^[1-9][0-9]{0,4}$ ]] || die "gateway start: no port $port"
    miniupnpd_start gateway "$NS_GW" "$GW_LAN_IF" "$GW_WAN_IF" "$GW_IP" \
      "$GW_UUID" "UPC Lab Gateway" "$flag" "$natpmp" "$upnp" "$port"
    echo "$port" >"$LAB_DIR/gateway.port" ;;
  "gateway stop") miniupnpd_stop gateway "$NS_GW" ;;
  "gateway rules") ip netns exec "$NS_GW" nft list chain inet filter prerouting_miniupnpd ;;
  "gateway drop")
    case "${3-}" in
      on) ip netns exec "$NS_GW" nft -f - <<'EOF'
table inet upc_drop {
  chain input { type filter hook input priority -10; policy accept; meta l4proto { tcp, udp } drop; }
}
EOF
        ;;
      off) ip netns exec "$NS_GW" nft delete table inet upc_drop ;;
      *) die "gateway drop on|off" ;;
    esac ;;
  "gateway pinholes") ip netns exec "$NS_GW" nft list chain inet filter miniupnpd ;;
  "gateway signal")
    [ $# -eq 3 ] || die "gateway signal SIGNAL"
    [ -s "$LAB_DIR/gateway.pid" ] || die "no gateway runs"
    ip netns exec "$NS_GW" kill -s "$3" "$(cat "$LAB_DIR/gateway.pid")" ;;
  "rogue start")
    miniupnpd_start rogue "$NS_ROGUE" "$ROGUE_LAN_IF" "$ROGUE_WAN_IF" "$ROGUE_IP" \
      "$ROGUE_UUID" "UPC Lab Rogue" ;;
  "rogue stop") miniupnpd_stop rogue "$NS_ROGUE" ;;
  "gateway log" | "rogue log" | "testgw log" | "fastgw log" | "pcpgw log") cat "$LAB_DIR/$1.log" ;;
  "peer upnpc") shift 2; exec ip netns exec "$NS_PEER" upnpc -u "$(gateway_desc_url)" "$@" ;;
  "wan "*) [ -n "${NS_WAN-}" ] || die "the lab has no WAN peer (lab.sh --ipv6)"
    shift; exec ip netns exec "$NS_WAN" "$@" ;;
  "host upnpc") shift 2; exec ip netns exec "$NS_HOST" upnpc -u "$(gateway_desc_url)" "$@" ;;
  "testgw start") [ $# -eq 3 ] || die "testgw start SCENARIO_FILE"; testgw_start "$3" ;;
  "testgw stop") stop_pid "$LAB_DIR/testgw.pid" "$NS_GW" ;;
  "testgw requests") cat "$LAB_DIR/testgw-requests.jsonl" ;;
  "testgw searches") cat "$LAB_DIR/testgw-searches.jsonl" ;;
  "fastgw start") [ $# -ge 3 ] || die "fastgw start PROGRAM [ARGS...]"; shift 2; fastgw_start "$@" ;;
  "fastgw stop") stop_pid "$LAB_DIR/fastgw.pid" "$NS_GW" ;;
  "pcpgw start") [ $# -eq 3 ] || die "pcpgw start SCENARIO_FILE"
    pcpgw_start "$3" "$GW_IP" "$PCPGW_OTHER_IP" ;;
  "pcpgw start6") [ $# -ge 3 ] && [ -n "$GW_IP6" ] || die "pcpgw start6 SCENARIO_FILE [ADDRESS] (lab.sh --ipv6)"
    pcpgw_start "$3" "${4:-$GW_IP6}" ;;
  "pcpgw stop") stop_pid "$LAB_DIR/pcpgw.pid" "$NS_GW" ;;
  "pcpgw requests") cat "$LAB_DIR/pcpgw-requests.jsonl" ;;
  *) sed -n '2,/^set /s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
esac
