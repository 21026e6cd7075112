#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds a throw-away UPnP lab in network namespaces of its own, runs a command
# in the namespace of the host under test, then removes everything again.
#
#   lab.sh run [--igd1|--pcp|--pcp-only] [--ipv6] CMD [ARGS...]
#                                         as root; LAB_KEEP=1 keeps the run folder
#
# LAN 10.231.77.0/24 on a bridge in a switch namespace:
#   .1   gateway: miniupnpd (IGDv2, or IGDv1 with --igd1) on port 5000, WAN 1.2.3.4/24;
#        with --pcp also NAT-PMP and PCP on UDP 5351, with --pcp-only those alone
#   .4   a second address of the gateway's, for the scripted PCP server (ctl.sh pcpgw)
#   .2   rogue: a second miniupnpd, WAN 5.6.7.8/24, nobody's default gateway
#   .10  host under test, default route via .1        .20  peer, a second LAN device
# Each WAN is a veth pair closed inside its namespace: nothing leaves the lab.
# With --ipv6 the LAN also has 2001:db8:77::/64 (gateway ::1, host ::10,
# peer ::20; the host's IPv6 default route via ::1), and the gateway's WAN
# leads to a WAN peer namespace (2001:db8:ff::2, 1.2.3.5; ctl.sh wan) through
# a forward chain that drops what neither the LAN sent, nor answers, nor
# miniupnpd opened.
# A test may add namespaces of its own named upc-<id>-*, after the lab's
# (LAB_NS_PREFIX); they are removed with the lab's.
# CMD gets LAB_DIR, LAB_NS_PREFIX, LAB_CTL (ctl.sh), LAB_HOST_IP, LAB_GATEWAY_IP, LAB_WAN_IP,
# LAB_PEER_IP, LAB_ROGUE_IP, LAB_GATEWAY_DESC_URL and LAB_LAN_IF; its exit
# status is lab.sh's.
set -euo pipefail

usage() { echo "usage: $0 run [--igd1|--pcp|--pcp-only] [--ipv6] CMD [ARGS...]" >&2; exit 2; }
die() { echo "lab.sh: $*" >&2; exit 1; }

[ "${1-}" = run ] || usage
[ "$(id -u)" = 0 ] || die "must run as root"

# The daemons that ctl.sh starts outlive it; as a child subreaper this shell
# reaps them when they end (this machine's PID 1 does not).
if [ -z "${_LAB_REAPER-}" ]; then
  _LAB_REAPER=1 exec python3 -c 'import ctypes, os, sys
ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
os.execvp("bash", ["bash"] + sys.argv[1:])' "$0" "$@"
fi
unset _LAB_REAPER

shift
MODE=igd2
IPV6=0
case "${1-}" in
  --igd1 | --pcp | --pcp-only) MODE=${1#--}; shift ;;
esac
[ "${1-}" = --ipv6 ] && { IPV6=1; shift; }
[ $# -gt 0 ] || usage

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
LAN=10.231.77
LAN6=2001:db8:77:
WAN6=2001:db8:ff:
HTTP_PORT=5000
NAMESPACES=()
LAB_DIR=

# A miniupnpd in the machine's own namespace would serve a network that is not ours.
root_miniupnpd() {
  local p self
  self=$(readlink /proc/self/ns/net)
  for p in $(pgrep -x miniupnpd); do
    [ "$(readlink "/proc/$p/ns/net" 2>/dev/null)" = "$self" ] && echo "$p"
  done
  return 0
}

stop_root_miniupnpd() {
  [ -n "$(root_miniupnpd)" ] || return 0
  echo "lab.sh: stopping the miniupnpd service of the machine's own namespace" >&2
  if [ -d /run/systemd/system ]; then systemctl mask --now miniupnpd.service
  else service miniupnpd stop; fi
  [ -z "$(root_miniupnpd)" ] || die "a miniupnpd still runs in the machine's own namespace"
}

# plug NS IF ADDR PORT: a LAN interface in NS, its peer PORT on the switch's bridge.
plug() {
  ip -n "$NS_SW" link add "$4" type veth peer name "$2" netns "$1"
  ip -n "$NS_SW" link set "$4" master "$BR" up
  ip -n "$1" addr add "$3/24" dev "$2"
  ip -n "$1" link set "$2" up
}

# closed_wan NS IF OTHER ADDR: a WAN interface whose other end stays in NS.
closed_wan() {
  ip -n "$1" link add "$2" type veth peer name "$3"
  ip -n "$1" addr add "$4/24" dev "$2"
  ip -n "$1" link set "$2" up
  ip -n "$1" link set "$3" up
}

# open_wan NS IF PEER_NS PEER_IF: the gateway's WAN, whose other end is a
# WAN peer that connects in; both address families, routes back to the LAN.
open_wan() {
  ip -n "$1" link add "$2" type veth peer name "$4" netns "$3"
  ip -n "$1" addr add "$WAN_IP/24" dev "$2"
  ip -n "$1" addr add "$WAN6:1/64" dev "$2" nodad
  ip -n "$3" addr add "$WAN_PEER_IP/24" dev "$4"
  ip -n "$3" addr add "$WAN6:2/64" dev "$4" nodad
  ip -n "$1" link set "$2" up
  ip -n "$3" link set "$4" up
  ip -n "$3" -6 route add "$LAN6:/64" via "$WAN6:1"
  ip netns exec "$1" sysctl -qw net.ipv6.conf.all.forwarding=1
}

# lan6 NS IF HOST: the LAN's IPv6 address of a namespace (no DAD, so that
# it is there at once, before miniupnpd looks for it).
lan6() { ip -n "$1" addr add "$LAN6:$3/64" dev "$2" nodad; }

# The chains miniupnpd fills; their names are set in its configuration (ctl.sh).
# With a WAN peer (closed) the forward chain lets in only what the LAN sent,
# answers to it, and what miniupnpd opened.
firewall() {
  ip netns exec "$1" nft -f "$HERE/firewall.nft"
  [ "${2-}" = closed ] || return 0
  ip netns exec "$1" nft -f - <<EOF
flush chain inet filter forward
table inet filter {
  chain forward { type filter hook forward priority 0; policy drop; iifname "$3" accept; ct state established,related accept; jump miniupnpd; }
}
EOF
}

setup() {
  local id ns
  stop_root_miniupnpd
  LAB_DIR=$(mktemp -d /tmp/upc-lab.XXXXXX)
  id=${LAB_DIR##*.}
  NS_SW=upc-$id-sw NS_GW=upc-$id-gw NS_HOST=upc-$id-host
  NS_PEER=upc-$id-peer NS_ROGUE=upc-$id-rogue NS_WAN= GW_IP6= HOST_IP6= WAN_PEER_IP6=
  [ "$IPV6" = 1 ] && NS_WAN=upc-$id-wan GW_IP6=$LAN6:1 HOST_IP6=$LAN6:10 WAN_PEER_IP6=$WAN6:2
  BR=br-$id GW_LAN_IF=gwl-$id GW_WAN_IF=gww-$id HOST_LAN_IF=hst-$id
  ROGUE_LAN_IF=rgl-$id ROGUE_WAN_IF=rgw-$id
  GW_IP=$LAN.1 ROGUE_IP=$LAN.2 HOST_IP=$LAN.10 PEER_IP=$LAN.20
  WAN_IP=1.2.3.4 ROGUE_WAN_IP=5.6.7.8 WAN_PEER_IP=1.2.3.5
  DESC_URL=http://$GW_IP:$HTTP_PORT/rootDesc.xml

  for ns in "$NS_SW" "$NS_GW" "$NS_HOST" "$NS_PEER" "$NS_ROGUE" $NS_WAN; do
    ip netns add "$ns"
    NAMESPACES+=("$ns")
    ip -n "$ns" link set lo up
  done
  ip -n "$NS_SW" link add "$BR" type bridge mcast_snooping 0
  ip -n "$NS_SW" link set "$BR" up
  plug "$NS_GW" "$GW_LAN_IF" "$GW_IP" "swg-$id"
  plug "$NS_ROGUE" "$ROGUE_LAN_IF" "$ROGUE_IP" "swr-$id"
  plug "$NS_HOST" "$HOST_LAN_IF" "$HOST_IP" "swh-$id"
  plug "$NS_PEER" "per-$id" "$PEER_IP" "swp-$id"
  if [ "$IPV6" = 1 ]; then
    lan6 "$NS_GW" "$GW_LAN_IF" 1
    lan6 "$NS_HOST" "$HOST_LAN_IF" 10
    lan6 "$NS_PEER" "per-$id" 20
    open_wan "$NS_GW" "$GW_WAN_IF" "$NS_WAN" "wan-$id"
    ip -n "$NS_HOST" -6 route add default via "$LAN6:1"
    ip -n "$NS_PEER" -6 route add default via "$LAN6:1"
    firewall "$NS_GW" closed "$GW_LAN_IF"
  else
    closed_wan "$NS_GW" "$GW_WAN_IF" "gwx-$id" "$WAN_IP"
    firewall "$NS_GW"
  fi
  closed_wan "$NS_ROGUE" "$ROGUE_WAN_IF" "rgx-$id" "$ROGUE_WAN_IP"
  ip -n "$NS_HOST" route add default via "$GW_IP"
  ip -n "$NS_PEER" route add default via "$GW_IP"
  [[ $(ip -n "$NS_HOST" route get 239.255.255.250) == *" dev $HOST_LAN_IF "* ]] ||
    die "SSDP multicast would not leave the host through $HOST_LAN_IF"
  firewall "$NS_ROGUE"

  cat >"$LAB_DIR/lab.env" <<EOF
NS_SW=$NS_SW NS_GW=$NS_GW NS_HOST=$NS_HOST NS_PEER=$NS_PEER NS_ROGUE=$NS_ROGUE NS_WAN=$NS_WAN
IPV6=$IPV6 GW_IP6=$GW_IP6 HOST_IP6=$HOST_IP6 WAN_PEER_IP6=$WAN_PEER_IP6
GW_LAN_IF=$GW_LAN_IF GW_WAN_IF=$GW_WAN_IF ROGUE_LAN_IF=$ROGUE_LAN_IF ROGUE_WAN_IF=$ROGUE_WAN_IF
GW_IP=$GW_IP ROGUE_IP=$ROGUE_IP LAN_NET=$LAN.0/24 HTTP_PORT=$HTTP_PORT PCPGW_OTHER_IP=$LAN.4
GW_UUID=3f1c8a52-7b0e-4d6a-9c21-5e8f0a4b7d10 ROGUE_UUID=b7e2d9c4-1a6f-4c3b-8e05-9d4a2f6c1e20
LAB_GATEWAY_DESC_URL=$DESC_URL
EOF
  export LAB_DIR
  "$HERE/ctl.sh" gateway start "$MODE"
  "$HERE/ctl.sh" rogue start
}

# Ends every process in the lab's namespaces, then removes them; safe to repeat.
teardown() {
  local ns pids=() i
  for ns in "${NAMESPACES[@]}"; do mapfile -t -O "${#pids[@]}" pids < <(ip netns pids "$ns"); done
  for ((i = 0; i < 50 && ${#pids[@]}; i++)); do
    kill -TERM "${pids[@]}" 2>/dev/null || true
    ps -o stat= -p "${pids[*]}" | grep -qv '^Z' || break
    sleep 0.1
  done
  [ ${#pids[@]} = 0 ] || kill -KILL "${pids[@]}" 2>/dev/null || true
  for ns in "${NAMESPACES[@]}"; do ip netns del "$ns" || true; done
  NAMESPACES=()
  # Namespaces that a test made for itself under the lab's names. A test
  # runs under "ip netns exec", in a mount namespace of its own, so the
  # namespaces it adds are not listed here; every process it starts in them
  # names the run folder, and they go once those processes have ended.
  if [ -n "$LAB_DIR" ]; then
    pkill -KILL -f -- "$LAB_DIR/" 2>/dev/null || true
    for ns in $(ip netns list | awk -v p="upc-${LAB_DIR##*.}-" 'index($1, p) == 1 {print $1}'); do
      for pid in $(ip netns pids "$ns"); do kill -KILL "$pid" 2>/dev/null || true; done
      ip netns del "$ns" || true
    done
  fi
  if [ -n "$LAB_DIR" ] && [ "${LAB_KEEP-}" = 1 ]; then
    echo "lab.sh: run folder kept: $LAB_DIR" >&2
  elif [ -n "$LAB_DIR" ]; then
    rm -rf "$LAB_DIR"
  fi
  LAB_DIR=
}

trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
setup
export LAB_NS_PREFIX=upc-${LAB_DIR##*.}- LAB_CTL=$HERE/ctl.sh LAB_HOST_IP=$HOST_IP LAB_GATEWAY_IP=$GW_IP LAB_WAN_IP=$WAN_IP \
  LAB_PEER_IP=$PEER_IP LAB_ROGUE_IP=$ROGUE_IP LAB_LAN_IF=$HOST_LAN_IF \
  LAB_GATEWAY_DESC_URL=$DESC_URL
[ "$IPV6" = 1 ] && export LAB_HOST_IP6=$HOST_IP6 LAB_GATEWAY_IP6=$GW_IP6 LAB_WAN_PEER_IP6=$WAN_PEER_IP6
# In the background, so that a signal to this script is handled at once.
ip netns exec "$NS_HOST" "$@" <&0 &
wait $!
