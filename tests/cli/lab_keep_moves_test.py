#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""keep when the network moves under it: the default route moved to a second
router, and this host renumbered on its LAN, over UPnP and over PCP with
--interval 2. Within two intervals keep maps the port where the route and the
address now lead, and deletes the mapping that it left behind; SIGTERM then
removes what it made.

    tests/lab/lab.sh run --pcp tests/cli/lab_keep_moves_test.py UPNPCLIENT
"""
import os
import signal
import time

from checks import check, finish
from keep_events import Events, is_event, mapped_ports
from lab_second_router import SECOND_ROUTER, second_lan, second_rules
from lab_tool import LIMIT, ctl
from lab_tunnel import run

HOST_IP = os.environ["LAB_HOST_IP"]
GATEWAY_IP = os.environ["LAB_GATEWAY_IP"]
HOST_IF = "hst-" + os.environ["LAB_DIR"].rsplit(".", 1)[1]
RENUMBERED = HOST_IP.rsplit(".", 1)[0] + ".11"
INTERVAL = 2
# Two intervals are the behaviour under test; the exchanges that follow the
# check that sees the move are bounded by --timeout.
TIMEOUT = 2
BOUND_S = 2 * INTERVAL + 2 * TIMEOUT


def mapped_on(rules, port):
    return f"dport {port} " in rules


def until(holds, seconds):
    """The seconds until holds() did, or None after the bound."""
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        if holds():
            return time.monotonic() - start
        time.sleep(0.1)
    return None


def keep(*args):
    return Events(*args, "--interval", str(INTERVAL), "--timeout", str(TIMEOUT))


def stopped(events, what, left):
    event, code = events.stop(signal.SIGTERM)
    check(f"{what}: SIGTERM deletes what it made and ends with 0",
          is_event(event, "deleted") and code == 0 and until(lambda: not left(), 10) is not None,
          f"{event} {code}")


def moved_route(name, port, protocol, *flags):
    events = keep(str(port), protocol, *flags)
    try:
        added = events.next(LIMIT)
        check(f"{name}: added on the lab's gateway",
              is_event(added, "added") and mapped_on(ctl("gateway", "rules"), port), added)
        run("ip", "route", "replace", "default", "via", SECOND_ROUTER, "dev", "sec0")
        took = until(lambda: mapped_on(second_rules(), port)
                     and not mapped_on(ctl("gateway", "rules"), port), BOUND_S)
        check(f"{name}: mapped on the second router, the lab gateway's mapping deleted, "
              f"within two intervals ({took} s)", took is not None,
              f"second router: {mapped_on(second_rules(), port)}, "
              f"lab gateway: {mapped_on(ctl('gateway', 'rules'), port)}")
        moved = events.next(LIMIT)
        check(f"{name}: told, with both gateways",
              is_event(moved, "gateway-changed", gateway=SECOND_ROUTER,
                       previous_gateway=GATEWAY_IP, old_left=False), moved)
        stopped(events, name, lambda: mapped_on(second_rules(), port)
                or mapped_on(ctl("gateway", "rules"), port))
    finally:
        events.kill()
        run("ip", "route", "replace", "default", "via", GATEWAY_IP, "dev", HOST_IF)


second_lan()
moved_route("keep over UPnP, the default route moved to a second router", 40061, "tcp",
            "--protocol", "upnp")
moved_route("keep over PCP, the default route moved to a second router", 40062, "udp",
            "--protocol", "pcp")

def renumbered(name, port, internal, protocol, renumber, restore):
    """keep of port over protocol while renumber() gives this host another
    address: the new one is mapped, the old mapping deleted, both told."""
    events = keep(str(port), "tcp", str(internal), "--protocol", protocol)
    try:
        added = events.next(LIMIT)
        check(f"{name}: added for this host's address",
              is_event(added, "added") and (port, HOST_IP) in mapped_ports(), added)
        renumber()
        took = until(lambda: (ports := mapped_ports()) and (port, RENUMBERED) in ports
                     and (port, HOST_IP) not in ports, BOUND_S)
        check(f"{name}: the new address mapped, the old mapping deleted, within two "
              f"intervals ({took} s)", took is not None, repr(mapped_ports()))
        moved = events.next(LIMIT)
        check(f"{name}: told, with both addresses",
              is_event(moved, "host-address-changed", internal_client=RENUMBERED,
                       previous_address=HOST_IP, old_left=False), moved)
        stopped(events, name, lambda: any(p == port for p, _ in mapped_ports()))
    finally:
        events.kill()
        restore()


def dhcp_renumber():
    """The new address added, the old one removed, as a new DHCP lease does;
    the gateway's route stays by the promoted address."""
    run("ip", "addr", "add", f"{RENUMBERED}/24", "dev", HOST_IF)
    run("ip", "addr", "del", f"{HOST_IP}/24", "dev", HOST_IF)


def dhcp_restore():
    run("ip", "addr", "add", f"{HOST_IP}/24", "dev", HOST_IF)
    run("ip", "addr", "del", f"{RENUMBERED}/24", "dev", HOST_IF)
    run("ip", "route", "replace", "default", "via", GATEWAY_IP, "dev", HOST_IF)


def preferred_renumber():
    """The new address preferred for the route out while the old one is still
    held: a PCP server takes a mapping's delete only from the address it is
    for, so the old mapping can be deleted while that address lasts."""
    run("ip", "addr", "add", f"{RENUMBERED}/24", "dev", HOST_IF)
    run("ip", "route", "replace", "default", "via", GATEWAY_IP, "dev", HOST_IF,
        "src", RENUMBERED)


def preferred_restore():
    run("ip", "route", "replace", "default", "via", GATEWAY_IP, "dev", HOST_IF)
    run("ip", "addr", "del", f"{RENUMBERED}/24", "dev", HOST_IF)


run("sysctl", "-qw", f"net.ipv4.conf.{HOST_IF}.promote_secondaries=1")
renumbered("keep over UPnP, this host renumbered", 40060, 4060, "upnp",
           dhcp_renumber, dhcp_restore)
renumbered("keep over PCP, this host renumbered", 40063, 4063, "pcp",
           preferred_renumber, preferred_restore)
finish()
