#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks the lab itself with upnpc as the client:  lab.sh run tests/lab/selftest.sh
set -uo pipefail
: "${LAB_CTL:?run me with lab.sh run}"
pass=0 fail=0

check() { # NAME COMMAND...
  if "${@:2}"; then pass=$((pass + 1)); echo "ok   $1"
  else fail=$((fail + 1)); echo "FAIL $1"; fi
}
has() { grep -qF -- "$2" <<<"$1"; }
lacks() { ! has "$@"; }

# add_list_delete LABEL: one mapping through the gateway's whole cycle.
add_list_delete() {
  local out
  out=$($LAB_CTL host upnpc -e lab-selftest -a "$LAB_HOST_IP" 4000 40000 TCP 2>&1)
  check "$1 add" has "$out" "external $LAB_WAN_IP:40000 TCP is redirected to internal $LAB_HOST_IP:4000"
  out=$($LAB_CTL host upnpc -l 2>&1)
  check "$1 list" has "$out" "TCP 40000->$LAB_HOST_IP:4000  'lab-selftest'"
  $LAB_CTL host upnpc -d 40000 TCP >/dev/null 2>&1
  out=$($LAB_CTL host upnpc -l 2>&1)
  check "$1 delete" lacks "$out" "40000->"
}

$LAB_CTL gateway start igd2
add_list_delete IGDv2

out=$($LAB_CTL peer upnpc -a "$LAB_PEER_IP" 4001 40001 UDP 2>&1)
check "peer add" has "$out" "is redirected to internal $LAB_PEER_IP:4001"
out=$($LAB_CTL host upnpc -l 2>&1)
check "host sees the peer's mapping" has "$out" "UDP 40001->$LAB_PEER_IP:4001"

$LAB_CTL gateway start igd1
out=$($LAB_CTL host upnpc -l 2>&1)
check "restart empties the table" lacks "$out" "40001->"
add_list_delete IGDv1

out=$(upnpc -u "http://$LAB_ROGUE_IP:5000/rootDesc.xml" -s 2>&1)
check "rogue answers at its own address" has "$out" "Found valid IGD : http://$LAB_ROGUE_IP:5000/"
check "rogue has its own WAN address" has "$out" "ExternalIPAddress = "
check "rogue's WAN address is not the gateway's" lacks "$out" "ExternalIPAddress = $LAB_WAN_IP"
check "default route via the gateway" has "$(ip route show default)" "via $LAB_GATEWAY_IP "

scenario=$LAB_DIR/selftest-scenario.json
cat >"$scenario" <<EOF
{"actions": {
  "GetStatusInfo": {"response": [["NewConnectionStatus", "Connected"],
                                 ["NewLastConnectionError", "ERROR_NONE"], ["NewUptime", "7"]]},
  "GetExternalIPAddress": {"response": [["NewExternalIPAddress", "$LAB_WAN_IP"]]},
  "AddPortMapping": {"fault": 718}}}
EOF
$LAB_CTL testgw start "$scenario"
# Discovery without -u, with the rogue silent: upnpc must find the test gateway by SSDP.
$LAB_CTL rogue stop
out=$(upnpc -s 2>&1)
check "testgw found by SSDP" has "$out" "Found valid IGD : http://$LAB_GATEWAY_IP:5000/ctl/IPConn"
$LAB_CTL rogue start
out=$($LAB_CTL host upnpc -a "$LAB_HOST_IP" 4002 40002 TCP 2>&1)
check "testgw answers the scripted fault" has "$out" "failed with code 718"
args=$($LAB_CTL testgw requests | python3 -c 'import json, sys
for r in map(json.loads, sys.stdin):
    if r["action"] == "AddPortMapping":
        print(" ".join(f"{n}={v}" for n, v in r["args"]))
        break')
check "testgw records AddPortMapping's arguments in order" [ "$args" = \
  "NewRemoteHost= NewExternalPort=40002 NewProtocol=TCP NewInternalPort=4002 NewInternalClient=$LAB_HOST_IP NewEnabled=1 NewPortMappingDescription=libminiupnpc NewLeaseDuration=0" ]
$LAB_CTL testgw stop

echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
