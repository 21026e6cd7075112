#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# A real kernel routing table in a namespace of its own: a half-default
# route (0.0.0.0/1, as VPNs add) on one interface and a true default route
# on another. The true default's interface must win, in either order of
# creation. No packet is sent: every link stays inside the namespace.
set -euo pipefail
probe=$1
ns=upc-route-$$-$RANDOM
cleanup() { ip netns del "$ns" 2>/dev/null || true; }
trap cleanup EXIT
ip netns add "$ns"
run() { ip netns exec "$ns" "$@"; }
run ip link set lo up
run ip link add vpn0 type veth peer name vpn1
run ip link add lan0 type veth peer name lan1
for link in vpn0 vpn1 lan0 lan1; do run ip link set "$link" up; done
run ip addr add 172.30.1.2/24 dev vpn0
run ip addr add 10.99.0.5/24 dev lan0

passed=0 failed=0
check() {  # check NAME EXPECTED
    local got
    got=$(run "$probe" || echo "failed")
    if [ "$got" = "$2" ]; then passed=$((passed + 1)); echo "ok: $1"
    else failed=$((failed + 1)); echo "FAIL: $1: got '$got', want '$2'"; fi
}

run ip route add 0.0.0.0/1 via 172.30.1.1 dev vpn0
check "half-default route alone" 172.30.1.2
run ip route add default via 10.99.0.1 dev lan0
check "true default beats an earlier half-default" 10.99.0.5
run ip route del 0.0.0.0/1
run ip route add 0.0.0.0/1 via 172.30.1.1 dev vpn0
check "true default beats a later half-default" 10.99.0.5
run ip route del default
run ip route del 0.0.0.0/1
check "no default route" failed

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
