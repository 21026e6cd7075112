#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Many programs on one host: while two `keep` run (one on the UPnP stack's
port 49152, where every program with port 0 used to start, one on port 0),
ten programs initialise at the same time, each ready in the usual time and
each adding, finding and deleting a mapping of its own; `list` works beside
them; a run while a connection on 49152 is in TIME-WAIT is ready in the
usual time; and a stack that cannot start on the port given to it is named
as the cause, not a gateway that did not answer, once its start attempts
have run to --timeout.

    tests/lab/lab.sh run --igd1 tests/cli/lab_startup_test.py UPNPCLIENT READY_PROBE

Prints the ten programs' times to ready (median and slowest).
"""
import os
import socket
import statistics
import subprocess
import sys
import time

from checks import check, finish
from keep_events import Events, mapped_ports
from lab_tool import LIMIT, TOOL, tool

PROBE = sys.argv[2]
HOST_IP = os.environ["LAB_HOST_IP"]
# The stack starts and the search goes out within a fraction of a second,
# and miniupnpd spreads its answers to a search for all devices over up to
# about 6 s, further with many searches at once. The limits leave room for a
# machine that runs the sanitizer builds' labs meanwhile; the fault that
# they catch retries a taken port for 40 s and then fails.
STARTED_MS = 15000
READY_MS = 35000
STACK_PORT = 49152
STACK_FAILED = (f"upnpclient: the UPnP stack could not start on {HOST_IP}: -203 "
                "(socket bind failed)")
# The stack's stop after the bound, on a loaded machine.
SLACK_S = 2.5
PROGRAMS = 10


def probe_result(process):
    """The probe's status and its fields (started_ms, ready_ms, ...)."""
    out, err = process.communicate(timeout=LIMIT)
    fields = dict(word.split("=", 1) for word in out.split() if "=" in word)
    return process.returncode, {k: int(v) for k, v in fields.items()}, err


def in_usual_time(fields):
    return (0 <= fields.get("started_ms", -1) < STARTED_MS and
            0 <= fields.get("ready_ms", -1) < READY_MS)


def times(fields):
    return f"started {fields.get('started_ms')} ms, ready {fields.get('ready_ms')} ms"


def start_probe(port):
    return subprocess.Popen([PROBE, HOST_IP, str(port)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True,
                            stdin=subprocess.DEVNULL)


def port_in_time_wait(port):
    """Leaves a connection from HOST_IP:port in TIME-WAIT, as a program that
    used the port a moment ago does."""
    server = socket.create_server((HOST_IP, 0))
    client = socket.socket()
    client.bind((HOST_IP, port))
    client.connect(server.getsockname())
    accepted, _ = server.accept()
    client.close()  # the side that closes first waits
    accepted.recv(1)
    accepted.close()
    server.close()
    for _ in range(50):
        listed = subprocess.run(["ss", "-Htan", "state", "time-wait",
                                 f"( sport = :{port} )"], capture_output=True,
                                text=True).stdout
        if listed.strip():
            return True
        time.sleep(0.1)
    return False


# --- one program alone: the usual time --------------------------------------
code, alone, err = probe_result(start_probe(7100))
check(f"one program alone is ready ({times(alone)}) and maps its port",
      code == 0 and in_usual_time(alone), f"{code} {alone} {err!r}")

# --- ten programs at once beside two keep -------------------------------------
on_stack_port = Events("7000", "tcp", "--host-port", str(STACK_PORT))
on_any_port = Events("7001", "tcp")
on_keeps_port = None
try:
    first = on_stack_port.next(LIMIT), on_any_port.next(LIMIT)
    check("both keep have added their mappings",
          [e and e.get("event") for e in first] == ["added", "added"], first)

    # A port given by the caller is used as given: while keep holds it the
    # stack cannot start, and that is what the tool says, after the start
    # attempts; meanwhile the others go on.
    start = time.monotonic()
    on_keeps_port = subprocess.Popen(
        [TOOL, "--host-port", str(STACK_PORT), "list"], stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    listed = time.monotonic()
    code, out, err = tool("list")
    took = time.monotonic() - listed
    check(f"list beside them -> 0 in the usual time ({took:.1f} s)",
          code == 0 and "7000" in out and "7001" in out and took * 1000 < READY_MS,
          f"{code} {out!r} {err!r}")

    ports = list(range(7101, 7101 + PROGRAMS))
    results = [probe_result(p) for p in [start_probe(port) for port in ports]]
    for port, (code, fields, err) in zip(ports, results):
        check(f"program mapping {port}: {times(fields)}; added, found and "
              "deleted its mapping", code == 0 and in_usual_time(fields),
              f"{code} {fields} {err!r}")
    for name in ("started_ms", "ready_ms"):
        values = sorted(fields.get(name, -1) for _, fields, _ in results)
        print(f"{name} of {PROGRAMS} programs at once: median "
              f"{statistics.median(values):.0f}, slowest {values[-1]} "
              f"(alone: {alone.get(name)})")
    table = {port for port, _ in mapped_ports()}
    check("none of the ten mappings is left, both keep's are there",
          not table & set(ports) and {7000, 7001} <= table, table)

    out, err = on_keeps_port.communicate(timeout=LIMIT)
    code, took = on_keeps_port.returncode, time.monotonic() - start
    check(f"list on keep's port -> 1 ({took:.0f} s), naming the stack's error",
          code == 1 and out == "" and err.startswith(STACK_FAILED)
          and err.count("\n") == 1, f"{code} {out!r} {err!r}")

    # The start attempts, once a second, go on until --timeout, which
    # bounds the whole search for the gateway: none starts that the bound
    # would cut short, so the last of three begins at 2 s.
    started = time.monotonic()
    code, out, err = tool("--timeout", "3", "--host-port", str(STACK_PORT), "list")
    took = time.monotonic() - started
    check(f"--timeout 3 list on keep's port -> 1 after the start attempts until "
          f"the bound ({took:.1f} s), naming the stack's error",
          code == 1 and err.startswith(STACK_FAILED) and 2 <= took < 3 + SLACK_S,
          f"{code} {out!r} {err!r}")
finally:
    for keep in (on_stack_port, on_any_port):
        keep.kill()
    if on_keeps_port is not None and on_keeps_port.poll() is None:
        on_keeps_port.kill()
        on_keeps_port.wait()

# --- a connection on 49152 in TIME-WAIT ---------------------------------------
check(f"a connection from port {STACK_PORT} is in TIME-WAIT",
      port_in_time_wait(STACK_PORT))
code, fields, err = probe_result(start_probe(7120))
check(f"a program starting meanwhile is ready ({times(fields)})",
      code == 0 and in_usual_time(fields), f"{code} {fields} {err!r}")

finish()
