#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The example keep_port -6, on the mapping service, against miniupnpd's
IPv6 firewall, over UPnP (a pinhole) or, on a router that speaks PCP alone,
over PCP (a MAP asked of the IPv6 router, which miniupnpd opens in the
same firewall chain): the opening is made for this host's global address,
held through checks two seconds apart, made anew after the router
restarted and lost it, made for the host's new address once the host is
renumbered, and closed once SIGINT stopped the program.

    tests/lab/lab.sh run --ipv6 lab_keep_port_ipv6_test.py KEEP_PORT UPnP
    tests/lab/lab.sh run --pcp-only --ipv6 lab_keep_port_ipv6_test.py KEEP_PORT PCP
"""
import ipaddress
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli"))
from checks import check, finish  # noqa: E402
from lab_env import LAN_IF  # noqa: E402
from lab_ipv6 import GATEWAY_IP6, HOST_IP6, opened  # noqa: E402
from lab_tool import TOOL, ctl  # noqa: E402
from lab_keep_port_events import Events, left_nothing  # noqa: E402

# The host's next address in the lab's prefix, free in every lab.
NEW_HOST_IP6 = str(ipaddress.IPv6Address(HOST_IP6) + 1)
VIA = sys.argv[2]
# The router's mode, again after its restart.
MODE = "pcp-only" if VIA == "PCP" else "igd2"
PORT = 40600
INTERVAL = 2
# Bounds on what must come, generous for a busy machine.
LIMIT = 60


def ip(*args):
    subprocess.run(["ip", *args], capture_output=True, text=True,
                   timeout=LIMIT, check=True)


def endpoint(address):
    return f"[{address}]:{PORT}"


events = Events(TOOL, "-6", str(PORT), "tcp", str(INTERVAL))
try:
    mapped = events.until("mapped ", LIMIT)
    check(f"opened via {VIA} for the host's global address",
          mapped == f"mapped via {VIA}: {endpoint(HOST_IP6)} -> "
          f"{endpoint(HOST_IP6)}", repr(events.lines))
    check("the firewall holds the pinhole", opened(PORT, HOST_IP6))

    quiet = events.until("", 3 * INTERVAL + 1)
    check("held quietly through three checks", quiet is None, repr(quiet))

    # A router that restarts has lost its pinholes; the service opens it
    # again (UPnP: under the router's new identifier; PCP: its epoch says
    # that it started again).
    ctl("gateway", "start", MODE)
    restored = events.until("restored ", LIMIT)
    check("opened again after the router restarted",
          restored == f"restored via {VIA}: {endpoint(HOST_IP6)} -> "
          f"{endpoint(HOST_IP6)}", repr(events.lines))
    check("the restarted router holds it", opened(PORT, HOST_IP6))
    events.lines.clear()

    # Renumbered: the host's old address goes, a new one comes. The old
    # pinhole can no longer be deleted from its address and is left to
    # expire.
    ip("-6", "addr", "add", f"{NEW_HOST_IP6}/64", "dev", LAN_IF, "nodad")
    ip("-6", "addr", "del", f"{HOST_IP6}/64", "dev", LAN_IF)
    # The old address took its routes along.
    ip("-6", "route", "replace", "default", "via", GATEWAY_IP6, "dev", LAN_IF)
    moved = events.until("host address changed ", LIMIT)
    check("opened for the new address",
          moved == f"host address changed via {VIA}: {endpoint(NEW_HOST_IP6)}"
          f" -> {endpoint(NEW_HOST_IP6)}", repr(events.lines))
    check("the firewall holds the new address's pinhole",
          opened(PORT, NEW_HOST_IP6))
finally:
    stopped, status = events.stop()
check("SIGINT closes the pinhole and ends the program with 0",
      left_nothing(stopped) and status == 0, f"{stopped!r}, status {status}")
check("the new address's pinhole is gone", not opened(PORT, NEW_HOST_IP6))
finish()
