#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""keep against a router that restarts: miniupnpd comes back on another HTTP
port with its table lost, and keep finds it with a new search and maps the
port again; while the router is away keep tells the failure once, with the
stack's error named, and SIGTERM then ends it at once with 1.

    tests/lab/lab.sh run --igd1 tests/cli/lab_keep_test.py UPNPCLIENT
"""
import os
import re
import signal
import sys
import time

from checks import check, finish
from keep_events import LIMIT, Events, ctl, is_event, mapped_ports

TOOL = sys.argv[1]
HOST_IP = os.environ["LAB_HOST_IP"]
INTERVAL = 4
# The port that the restarted router takes instead of the lab's 5000.
NEW_HTTP_PORT = "5017"


# A stack error is named, never a bare number.
NAMED_ERROR = re.compile(r"-\d+ \([a-z ]+\)")

keep = Events(TOOL, "40040", "tcp", "4040", "--interval", str(INTERVAL))
try:
    event = keep.next(LIMIT)
    check("keep: added", is_event(event, "added"), event)

    ctl("gateway", "stop")
    failed = keep.next(INTERVAL + 5)
    check("keep: the router's absence is told as a failure, the stack's error named",
          is_event(failed, "failed") and NAMED_ERROR.search(failed.get("error", "")),
          failed)
    # Several rounds of starting over, none of them told.
    check("keep: told once while it fails", keep.next(3 * INTERVAL) is None)

    ctl("gateway", "start", "igd1", NEW_HTTP_PORT)
    back = time.monotonic()
    gone, restored = keep.next(2 * INTERVAL + 10), keep.next(5)
    took = time.monotonic() - back
    check("keep: the router on its new port has lost the mapping, which is put back",
          is_event(gone, "gone") and is_event(restored, "restored"), f"{gone} {restored}")
    check(f"keep: back within two intervals of the router's return ({took:.1f} s)",
          took <= 2 * INTERVAL, took)
    check("keep: the new router maps it", (40040, HOST_IP) in mapped_ports())

    event, code = keep.stop(signal.SIGTERM)
    check("keep: SIGTERM deletes it from the new router and ends with 0",
          is_event(event, "deleted") and code == 0 and
          all(port != 40040 for port, _ in mapped_ports()), f"{event} {code}")
finally:
    keep.kill()

# SIGTERM while the router is away: keep cannot delete, says so, ends with 1.
keep = Events(TOOL, "40041", "udp", "--interval", str(INTERVAL))
try:
    event = keep.next(LIMIT)
    check("keep: added again", is_event(event, "added"), event)
    ctl("gateway", "stop")
    failed = keep.next(INTERVAL + 5)
    check("keep: the failure is told", is_event(failed, "failed"), failed)
    time.sleep(INTERVAL)
    keep.process.send_signal(signal.SIGTERM)
    signalled = time.monotonic()
    code = keep.process.wait(timeout=LIMIT)
    took = time.monotonic() - signalled
    err = keep.process.stderr.read().decode()
    check(f"keep: SIGTERM during the outage ends it at once ({took:.1f} s)", took < 5, took)
    check("keep: it could not delete the mapping, and says so, with 1",
          code == 1 and err.startswith("upnpclient: could not delete UDP port 40041")
          and keep.next(1) is None, f"{code} {err!r}")
finally:
    keep.kill()
    ctl("gateway", "start", "igd1")

finish()
