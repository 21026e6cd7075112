#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The tool when the router offers no UPnP: with no gateway daemon (the rogue
IGD still answers from its own address), every command that needs the
gateway says so and fails within its --timeout, counted from the UPnP
stack's start, and within the default of 6 s without one.

    tests/lab/lab.sh run tests/cli/lab_no_upnp_test.py UPNPCLIENT
"""
import json
import os
import subprocess
import sys
import time

from checks import check, finish

TOOL = sys.argv[1]
LAB_CTL = os.environ["LAB_CTL"]
HOST_IP = os.environ["LAB_HOST_IP"]
NO_GATEWAY = ("upnpclient: no UPnP Internet gateway device that is this host's "
              f"default gateway answered from {HOST_IP}\n")
# The commands that PCP and NAT-PMP could serve asked for them too, and say
# so: nothing listens on the gateway's port 5351 here.
NO_PCP = NO_GATEWAY[:-1] + ("; nor does the default gateway answer PCP or "
                            "NAT-PMP (NO_SERVER)\n")
PCP_SERVED = {"external-ip", "add", "add-random", "delete", "keep"}
# The start and the stop of the UPnP stack around the bounded wait: the
# stack's stop pauses for a second now and then, and a loaded machine adds
# to that.
SLACK_S = 2.5
COMMANDS = (["gateway"], ["external-ip"], ["list"], ["find", "80", "tcp"],
            ["holder", "80", "tcp"], ["add", "8080", "tcp"],
            ["add-random", "8080", "udp"], ["disable", "8080", "tcp"], ["enable", "8080", "tcp"],
            ["delete", "8080", "tcp"], ["other-ports"], ["keep", "8080", "tcp"])


def timed(*args):
    start = time.monotonic()
    done = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=120,
                          stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout, done.stderr, time.monotonic() - start


subprocess.run([LAB_CTL, "gateway", "stop"], check=True)

for command in COMMANDS:
    code, out, err, wall = timed("--timeout", "2", *command)
    expected = NO_PCP if command[0] in PCP_SERVED else NO_GATEWAY
    check(f"--timeout 2 {' '.join(command)} -> 1 in {wall:.2f} s",
          code == 1 and out == "" and err == expected and wall <= 2 + SLACK_S,
          f"status {code}, stdout {out!r}, stderr {err!r}")

ERROR = json.dumps({"error": {"code": None, "name": None,
                              "message": NO_GATEWAY[len("upnpclient: "):-1],
                              "advice": None}}, separators=(",", ":")) + "\n"
for command, expected in ((["external-ip"], NO_PCP), (["--json", "list"], ERROR)):
    code, out, err, wall = timed(*command)
    check(f"{' '.join(command)} -> 1 within the default 6 s, in {wall:.2f} s",
          code == 1 and err == expected and wall <= 6 + SLACK_S,
          f"status {code}, stdout {out!r}, stderr {err!r}")

# doctor waits as long, then names the discovery step and the rogue IGD.
for args, bound in ((["doctor"], 6), (["--timeout", "3", "doctor"], 3)):
    code, out, err, wall = timed(*args)
    check(f"{' '.join(args)} -> 1 within {bound} s, in {wall:.2f} s",
          code == 1 and "FAIL" in out and wall <= bound + SLACK_S,
          f"status {code}, stdout {out!r}, stderr {err!r}")
finish()
