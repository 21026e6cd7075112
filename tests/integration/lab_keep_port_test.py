#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The example keep_port, on the mapping service, against miniupnpd: the
port is mapped over the protocol the gateway speaks, held through checks
two seconds apart, mapped again after the router restarted and lost it,
and deleted once SIGINT stopped the program.

    tests/lab/lab.sh run [--pcp-only] lab_keep_port_test.py KEEP_PORT VIA
"""
import os
import selectors
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "cli"))
from checks import check, finish  # noqa: E402

PROGRAM, VIA = sys.argv[1], sys.argv[2]
MODE = "pcp-only" if VIA == "PCP" else "igd2"
LAB_CTL = os.environ["LAB_CTL"]
HOST_IP = os.environ["LAB_HOST_IP"]
WAN_IP = os.environ["LAB_WAN_IP"]
PORT = 40500
INTERVAL = 2
# Bounds on what must come, generous for a busy machine.
LIMIT = 60


def ctl(*args):
    return subprocess.run([LAB_CTL, *args], capture_output=True, text=True,
                          timeout=LIMIT, check=True).stdout


def forwarded():
    return f"dport {PORT} " in ctl("gateway", "rules")


class Events:
    """The program's event lines, read as they come."""

    def __init__(self, process):
        self.process = process
        self.lines = []
        self.selector = selectors.DefaultSelector()
        self.selector.register(process.stdout, selectors.EVENT_READ)

    def until(self, prefix, seconds=LIMIT):
        """The first new line that starts with prefix, or None."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if not self.selector.select(end - time.monotonic()):
                break
            line = self.process.stdout.readline()
            if not line:
                break
            self.lines.append(line.rstrip("\n"))
            if line.startswith(prefix):
                return line.rstrip("\n")
        return None


process = subprocess.Popen([PROGRAM, str(PORT), "tcp", str(INTERVAL)],
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                           text=True)
events = Events(process)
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
    ctl("gateway", "start", MODE)
    restored = events.until("restored ")
    check("mapped again after the router restarted",
          restored == f"restored via {VIA}: {WAN_IP}:{PORT} -> {HOST_IP}:{PORT}",
          repr(events.lines))
    check("forwarded again", forwarded())
    # A check that falls into the restart finds no router, and says so:
    # how long a restart takes is the machine's, so only a failure while
    # the router serves is one. Once restored, the checks pass quietly.
    quiet = events.until("", 2 * INTERVAL + 1)
    check("held quietly once restored", quiet is None, repr(quiet))
finally:
    process.send_signal(signal.SIGINT)
stopped = events.until("stopped ")
try:
    status = process.wait(LIMIT)
except subprocess.TimeoutExpired:
    process.kill()
    status = None
check("SIGINT deletes the mapping and ends the program with 0",
      stopped is not None and stopped.endswith("(nothing left on the router)")
      and status == 0, f"{stopped!r}, status {status}")
check("the gateway forwards the port no more", not forwarded())
finish()
