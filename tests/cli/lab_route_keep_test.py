#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""keep over a tunnel for several minutes (a long test, about 4 minutes):
the NAT-PMP server at the tunnel's peer (lab_tunnel.py) picks the port and
grants 60 s, as VPN servers do. keep --gateway --on-change takes that port,
runs the command with it in the environment, and renews the grant well
inside the 60 s for the whole run, without a gap; SIGTERM deletes it.

    tests/lab/lab.sh run tests/cli/lab_route_keep_test.py UPNPCLIENT
"""
import os
import signal
import time

from checks import check, finish
from keep_events import Events, is_event
from lab_tool import LIMIT
from lab_tunnel import (GRANT_SECONDS, LAB_DIR, TUNNEL_PEER, map_requests,
                        start_tunnel, wait_for)

ASSIGNED = 45679
ASKED = 40300
RUN_SECONDS = 210

start_tunnel(ASSIGNED)
told = os.path.join(LAB_DIR, "on-change.env")
hook = f"env | grep '^UPNPCLIENT_' | sort > {told}.part && mv {told}.part {told}"
keep = Events("--gateway", TUNNEL_PEER, "--protocol", "natpmp", str(ASKED), "udp",
              "--lease", str(GRANT_SECONDS), "--on-change", hook)
try:
    first = keep.next(LIMIT)
    check("keep: the server's grant is taken", is_event(first, "added"), first)
    wait_for("the --on-change command", lambda: os.path.exists(told))
    with open(told) as f:
        environment = dict(line.rstrip("\n").split("=", 1) for line in f)
    check("--on-change: run with the assigned port, the protocol and the port asked",
          environment.get("UPNPCLIENT_EXTERNAL_PORT") == str(ASSIGNED)
          and environment.get("UPNPCLIENT_PROTOCOL") == "UDP"
          and environment.get("UPNPCLIENT_REQUESTED_PORT") == str(ASKED)
          and environment.get("UPNPCLIENT_EXTERNAL_IP") == "1.2.3.4", environment)
    os.remove(told)

    # Every event until the end of the run: renewals only.
    others = []
    end = time.monotonic() + RUN_SECONDS
    while time.monotonic() < end:
        event = keep.next(max(0.0, end - time.monotonic()))
        if event is not None and not is_event(event, "renewed"):
            others.append(event)
    check("keep: nothing but renewals for the whole run", others == [], others)
    check("--on-change: not run again while the port stays", not os.path.exists(told))

    stopped, status = keep.stop(signal.SIGTERM)
    check("keep: SIGTERM deletes the mapping, status 0",
          is_event(stopped, "deleted") and status == 0, f"{stopped} {status}")
finally:
    keep.kill()

requests = map_requests()
grants = [at for at, lifetime in requests if lifetime > 0]
gaps = [later - earlier for earlier, later in zip(grants, grants[1:])]
print(f"{len(grants)} mapping requests over {grants[-1] - grants[0]:.0f} s, "
      f"gaps {', '.join(f'{gap:.1f}' for gap in gaps)} s" if grants else "no requests")
check(f"renewed throughout: {RUN_SECONDS} s covered, each renewal within the "
      f"{GRANT_SECONDS} s grant",
      len(grants) >= RUN_SECONDS // GRANT_SECONDS + 1
      and grants[-1] - grants[0] >= RUN_SECONDS - GRANT_SECONDS
      and max(gaps) < GRANT_SECONDS, gaps)
check("the deletion reached the server last", requests and requests[-1][1] == 0,
      requests[-3:])
finish()
