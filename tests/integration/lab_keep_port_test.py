#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The example keep_port, on the mapping service, against miniupnpd: the
port is mapped over the protocol the gateway speaks, held through checks
ten seconds apart, mapped again after the router restarted and lost it,
mapped from this host's new address once the host is renumbered (and the
old mapping deleted), over UPnP mapped on the new gateway once the default
route leads to the lab's second router (and deleted on the old one), and
deleted once SIGINT stopped the program.

    tests/lab/lab.sh run [--pcp-only] lab_keep_port_test.py KEEP_PORT VIA
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli"))
from checks import check, finish  # noqa: E402
from lab_env import (GATEWAY_IP, HOST_IP, LAN_IF, ROGUE_IP, WAN_IP,  # noqa: E402
                     lab_names)
from lab_tool import TOOL, ctl  # noqa: E402
from lab_keep_port_events import Events, left_nothing  # noqa: E402

VIA = sys.argv[2]
MODE = "pcp-only" if VIA == "PCP" else "igd2"
# This host's second address on the lab's LAN, free in every lab.
NEW_HOST_IP = HOST_IP.rsplit(".", 1)[0] + ".11"
ROGUE_WAN_IP = "5.6.7.8"
NS_ROGUE = lab_names()["NS_ROGUE"]
PORT = 40500
# A search for the gateway that falls into the router's restart waits out
# its own bound (the service's 6 s) before the back-off: the interval is
# longer, so that two of them cover that search, the back-off after it (at
# most an interval) and the answers on a busy machine.
INTERVAL = 10
# Bounds on what must come, generous for a busy machine.
LIMIT = 60


def rules(router="gateway"):
    if router == "gateway":
        return ctl("gateway", "rules")
    # The second router's own chain, read in its namespace.
    return subprocess.run(
        ["ip", "netns", "exec", NS_ROGUE, "nft", "list", "chain", "inet",
         "filter", "prerouting_miniupnpd"], capture_output=True, text=True,
        timeout=LIMIT, check=True).stdout


def forwarded(router="gateway"):
    return f"dport {PORT} " in rules(router)


def forwarded_to(address, router="gateway"):
    return any(f"dport {PORT} " in line and f"{address}:{PORT}" in line
               for line in rules(router).splitlines())


def ip(*args):
    subprocess.run(["ip", *args], capture_output=True, text=True,
                   timeout=LIMIT, check=True)


events = Events(TOOL, str(PORT), "tcp", str(INTERVAL))
try:
    mapped = events.until("mapped ")
    check(f"mapped via {VIA} to this host, with the WAN address",
          mapped == f"mapped via {VIA}: {WAN_IP}:{PORT} -> {HOST_IP}:{PORT}",
          repr(events.lines))
    check("the gateway forwards the port", forwarded())

    # Three checks pass without news: nothing to tell.
    quiet = events.until("", 3 * INTERVAL + 1)
    check("held quietly through three checks", quiet is None, repr(quiet))
    check("still forwarded", forwarded())

    # A router that restarts has lost the mapping; the service puts it back.
    # A check that falls into the restart, on a busy machine, may find it
    # silent and say so: the only failure allowed on the way.
    ctl("gateway", "start", MODE)
    back = time.monotonic()
    restored = events.until("restored ")
    noticed = time.monotonic() - back
    check("mapped again after the router restarted",
          restored == f"restored via {VIA}: {WAN_IP}:{PORT} -> {HOST_IP}:{PORT}",
          repr(events.lines))
    # Noticed at a check, not at the lease's renewal: within two intervals
    # of the router's return (a check that fell into the restart found it
    # silent; the search after it, or one that the restart left unanswered,
    # and the back-off after that end within them).
    check("noticed within two checks", noticed < 2 * INTERVAL + 2,
          f"{noticed:.1f} s")
    check("forwarded again", forwarded())
    events.lines.clear()

    # The host is renumbered: its new address takes the default route.
    ip("addr", "add", f"{NEW_HOST_IP}/24", "dev", LAN_IF)
    ip("route", "replace", "default", "via", GATEWAY_IP, "src", NEW_HOST_IP)
    moved = events.until("host address changed ")
    check("mapped from the new address",
          moved == f"host address changed via {VIA}: {WAN_IP}:{PORT} -> "
          f"{NEW_HOST_IP}:{PORT}", repr(events.lines))
    check("forwarded to the new address, not to the old",
          forwarded_to(NEW_HOST_IP) and not forwarded_to(HOST_IP), rules())
    router = "gateway"
    if VIA == "UPnP":
        # The default route leads to the second router, which speaks UPnP.
        ip("route", "replace", "default", "via", ROGUE_IP, "src",
           NEW_HOST_IP)
        router = "rogue"
        moved = events.until("gateway changed ")
        check("mapped on the new gateway",
              moved == f"gateway changed via {VIA}: {ROGUE_WAN_IP}:{PORT} -> "
              f"{NEW_HOST_IP}:{PORT}", repr(events.lines))
        check("the new gateway forwards the port",
              forwarded_to(NEW_HOST_IP, "rogue"), rules("rogue"))
        check("the old gateway's mapping is deleted", not forwarded(),
              rules())
    failed = [line for line in events.lines if line.startswith("failed")]
    check("no failure after the restart", not failed, repr(failed))
finally:
    stopped, status = events.stop()
check("SIGINT deletes the mapping and ends the program with 0",
      left_nothing(stopped) and status == 0, f"{stopped!r}, status {status}")
check("no gateway forwards the port any more",
      not forwarded() and not forwarded("rogue"))
finish()
