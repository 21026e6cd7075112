#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""keep against a router that restarts: miniupnpd comes back on another HTTP
port with its table lost, and keep finds it with a new search and maps the
port again; while the router is away keep tells the failure once, with the
stack's error named, and SIGTERM then ends it at once with 1. keep's lease:
renewed before it runs out on miniupnpd, and run out on the scripted gateway
after a SIGKILL; --lease 0 held without a time limit on the scripted gateway
and put back so when gone, and for its longest lease on miniupnpd. keep over
PCP and NAT-PMP (miniupnpd without UPnP): renewed by its lifetime, and mapped
again at once when the restarted router announces itself; --lease 0 there
asks for an hour.

    tests/lab/lab.sh run --igd1 tests/cli/lab_keep_test.py UPNPCLIENT
"""
import json
import os
import re
import select
import signal
import socket
import struct
import tempfile
import time
import urllib.request

from checks import check, finish
from keep_events import Events, is_event, mapped_ports, parsed, unmapped
from lab_env import GATEWAY_IP, HOST_IP
from lab_tool import LIMIT, ctl, tool

INTERVAL = 4
# The port that the restarted router takes instead of the lab's 5000.
NEW_HTTP_PORT = "5017"


# A stack error is named, never a bare number.
NAMED_ERROR = re.compile(r"-\d+ \([a-z ]+\)")

keep = Events("40040", "tcp", "4040", "--interval", str(INTERVAL))
try:
    event = keep.next(LIMIT)
    check("keep: added, named UPnP", is_event(event, "added") and event.get("via") == "UPnP",
          event)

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

    keep.stops_deleting(signal.SIGTERM,
                        "keep: SIGTERM deletes it from the new router and ends with 0",
                        lambda: unmapped(40040))
finally:
    keep.kill()

# SIGTERM while the router is away: keep cannot delete, says so, ends with 1.
# A discovery in flight is heard out: --timeout bounds it.
keep = Events("--timeout", "3", "40041", "udp", "--interval", str(INTERVAL))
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
          code == 1 and (parsed(err) or {}).get("error", {}).get("message", "")
          .startswith("could not delete UDP port 40041")
          and keep.next(1) is None, f"{code} {err!r}")
finally:
    keep.kill()
    ctl("gateway", "start", "igd1")

# --- leases -------------------------------------------------------------------
LEASE = 8
keep = Events("40042", "tcp", "--lease", str(LEASE), "--interval", "60")
try:
    added = keep.next(LIMIT)
    granted = (added or {}).get("lease", 0)
    check("keep --lease: added with the lease that miniupnpd reports left of it",
          is_event(added, "added") and LEASE - 2 <= granted <= LEASE, added)
    since = time.monotonic()
    renewals = []
    while time.monotonic() - since < 2 * LEASE:
        event = keep.next(2 * LEASE - (time.monotonic() - since))
        if event is None:
            break
        renewals.append((time.monotonic() - since, event))
    names = [event.get("event") for _, event in renewals]
    first = renewals[0][0] if renewals else None
    check("keep --lease: renewed, again and again, and nothing else happens",
          len(names) >= 3 and set(names) == {"renewed"}, renewals)
    check(f"keep --lease: the first renewal between 1/2 and 5/8 of the lease ({first or 0:.1f} s)",
          first is not None and granted / 2 - 0.5 <= first <= LEASE * 5 / 8 + 1, renewals)
    check("keep --lease: twice the lease on, miniupnpd still maps it",
          (40042, HOST_IP) in mapped_ports())
    keep.stops_deleting(signal.SIGTERM, "keep --lease: SIGTERM deletes it")
finally:
    keep.kill()


def found(port):
    """The gateway's entry of the TCP port as find reads it, or None."""
    code, out, _ = tool("--json", "find", str(port), "tcp")
    return parsed(out) if code == 0 else None


# --lease 0 asks for no time limit; miniupnpd, as IGDv2 has it, makes that
# its longest lease, a week, which is renewed only half a week on: over two
# checks nothing is renewed, and no unlimited is told.
WEEK = 604800
keep = Events("8080", "tcp", "--lease", "0", "--interval", str(INTERVAL))
try:
    added = keep.next(LIMIT)
    entry = found(8080)
    check("keep --lease 0 on miniupnpd: held for its longest lease",
          is_event(added, "added") and WEEK - 10 < added.get("lease", 0) <= WEEK
          and entry is not None and WEEK - 10 < entry.get("lease", 0) <= WEEK
          and entry.get("internal_client") == HOST_IP, f"{added} {entry}")
    check("keep --lease 0 on miniupnpd: over two checks nothing renewed, nothing told",
          keep.next(2 * INTERVAL + 1) is None)
    keep.stops_deleting(signal.SIGTERM, "keep --lease 0 on miniupnpd: SIGTERM deletes it",
                        lambda: found(8080) is None)
finally:
    keep.kill()

# A keep killed with SIGKILL leaves a mapping whose lease runs out: the
# scripted gateway keeps a table with leases, and drops an entry whose lease
# is over.
scenario = os.path.join(tempfile.mkdtemp(dir=os.environ["LAB_DIR"]), "table.json")
with open(scenario, "w") as f:
    json.dump({"table": {}}, f)
ctl("testgw", "start", scenario)


def held():
    """The scripted gateway's table as it holds it now, by external port."""
    with urllib.request.urlopen(f"http://{GATEWAY_IP}:5000/table", timeout=10) as r:
        return {entry["external_port"]: entry for entry in json.load(r)}


def adds_sent():
    """The NewLeaseDuration of each AddPortMapping the scripted gateway got."""
    return [dict(r["args"]).get("NewLeaseDuration") for r in
            map(json.loads, ctl("testgw", "requests").splitlines())
            if r["action"] == "AddPortMapping"]


SHORT = 4
keep = Events("40043", "tcp", "4043", "--lease", str(SHORT), "--interval", "60")
try:
    added = keep.next(LIMIT)
    check("keep --lease 4: added on the scripted gateway with the lease asked for",
          is_event(added, "added", lease=SHORT), added)
    keep.process.kill()
    keep.process.wait()
    killed = time.monotonic()
    entry = held().get(40043, {})
    check("keep, killed with SIGKILL: its mapping is left, with a lease that runs out",
          entry.get("internal_client") == HOST_IP and entry.get("lease") == SHORT
          and 0 < (entry.get("left") or 0) <= SHORT, entry)
    while 40043 in held() and time.monotonic() - killed < SHORT + 5:
        time.sleep(0.2)
    gone_after = time.monotonic() - killed
    check(f"keep, killed with SIGKILL: nothing left once the lease is over ({gone_after:.1f} s)",
          40043 not in held() and gone_after <= SHORT + 1, gone_after)
    sent = adds_sent()
    check("keep --lease 4: every add asked for 4 s", sent and set(sent) == {str(SHORT)}, sent)
finally:
    keep.kill()
    ctl("testgw", "stop")

# On the scripted gateway, which keeps lease 0 as it is, --lease 0 holds the
# mapping without a time limit; the check puts it back so when it is gone.
with open(scenario, "w") as f:
    json.dump({"table": {}}, f)
ctl("testgw", "start", scenario)
keep = Events("8080", "tcp", "--lease", "0", "--interval", str(INTERVAL))
try:
    added = keep.next(LIMIT)
    entry = held().get(8080, {})
    check("keep --lease 0: held without a time limit",
          is_event(added, "added", lease=0) and entry.get("internal_client") == HOST_IP
          and entry.get("lease") == 0 and entry.get("left") is None, f"{added} {entry}")
    check("keep --lease 0: deleted behind its back", tool("delete", "8080", "tcp")[0] == 0)
    gone, restored = keep.next(INTERVAL + LIMIT), keep.next(LIMIT)
    entry = held().get(8080, {})
    check("keep --lease 0: the check puts it back, again without a time limit, "
          "and tells no unlimited",
          is_event(gone, "gone") and is_event(restored, "restored", lease=0)
          and entry.get("lease") == 0, f"{gone} {restored} {entry}")
    keep.stops_deleting(signal.SIGTERM, "keep --lease 0: SIGTERM deletes it",
                        lambda: 8080 not in held())
    sent = adds_sent()
    check("keep --lease 0: every add asked for lease 0", len(sent) >= 2 and set(sent) == {"0"},
          sent)
finally:
    keep.kill()
    ctl("testgw", "stop")
    ctl("gateway", "start", "igd1")

# --- PCP and NAT-PMP ------------------------------------------------------------
def announcements():
    """A socket that hears what the gateway announces on 224.0.0.1:5350."""
    heard = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    heard.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    heard.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    heard.bind(("224.0.0.1", 5350))
    heard.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     struct.pack("4s4s", socket.inet_aton("224.0.0.1"),
                                 socket.inet_aton(HOST_IP)))
    return heard


def restart_heard(keep, heard, seconds):
    """When the gateway's first announcement came and when keep's lines
    came, as they come, until keep tells that it restored the mapping."""
    announced, lines = None, []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not any(is_event(e, "restored") for _, e in lines):
        if b"\n" in keep.buffer:
            lines.append((time.monotonic(), keep.next(0)))
            continue
        left = max(deadline - time.monotonic(), 0)
        for ready in select.select([heard, keep.process.stdout], [], [], left)[0]:
            if ready is heard:
                _, (address, port) = heard.recvfrom(1100)
                if announced is None and address == GATEWAY_IP and port == 5351:
                    announced = time.monotonic()
            else:
                lines.append((time.monotonic(), keep.next(1)))
    return announced, lines


ctl("gateway", "start", "pcp-only")
for version, port in (("pcp", 40060), ("natpmp", 40061)):
    PCP_LEASE = 16
    keep = Events("--protocol", version, str(port), "udp", "--lease", str(PCP_LEASE))
    heard = announcements()
    try:
        added = keep.next(LIMIT)
        check(f"keep --protocol {version}: added, with the lifetime granted, named",
              is_event(added, "added") and added.get("lease", 0) >= PCP_LEASE
              and added.get("via") == {"pcp": "PCP", "natpmp": "NAT-PMP"}[version], added)
        # A server that grants more is renewed by the lifetime asked for.
        renewed = keep.next(PCP_LEASE * 5 / 8 + 2)
        check(f"keep --protocol {version}: renewed before 5/8 of the lifetime",
              is_event(renewed, "renewed"), renewed)
        # Long enough for the epoch to have run on before the restart.
        time.sleep(2)
        ctl("gateway", "start", "pcp-only")
        announced, lines = restart_heard(keep, heard, 15)
        names = [event.get("event") for _, event in lines]
        restored = [at for at, event in lines if is_event(event, "restored")]
        took = restored[0] - announced if announced and restored else None
        check(f"keep --protocol {version}: the restarted router's announcement is heard",
              announced is not None)
        check(f"keep --protocol {version}: gone, then mapped again at once "
              f"({took if took is not None else -1:.3f} s after the announcement)",
              names[-2:] == ["gone", "restored"] and took is not None and took <= 2, lines)
        check(f"keep --protocol {version}: the router maps it again",
              str(port) in ctl("gateway", "rules"))
        keep.stops_deleting(signal.SIGTERM, f"keep --protocol {version}: SIGTERM deletes it",
                            lambda: str(port) not in ctl("gateway", "rules"))
    finally:
        heard.close()
        keep.kill()

# PCP knows no mapping without a time limit: --lease 0 asks for an hour.
keep = Events("--protocol", "pcp", "40063", "tcp", "--lease", "0")
try:
    added = keep.next(LIMIT)
    check("keep --protocol pcp --lease 0: added for an hour",
          is_event(added, "added") and added.get("lease", 0) >= 3600
          and "40063" in ctl("gateway", "rules"), added)
    keep.stops_deleting(signal.SIGTERM, "keep --protocol pcp --lease 0: SIGTERM deletes it",
                        lambda: "40063" not in ctl("gateway", "rules"))
finally:
    keep.kill()

# In auto mode a router that does not answer UPnP is held over PCP.
keep = Events("--timeout", "2", "40062", "tcp", "--lease", "16")
try:
    added = keep.next(LIMIT)
    check("keep without UPnP: added over PCP",
          is_event(added, "added") and added.get("via") == "PCP"
          and "40062" in ctl("gateway", "rules"), added)
    keep.stops_deleting(signal.SIGTERM, "keep without UPnP: SIGTERM deletes it over PCP",
                        lambda: "40062" not in ctl("gateway", "rules"), via="PCP")
finally:
    keep.kill()
ctl("gateway", "start", "igd1")

finish()
