#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The tool over PCP and NAT-PMP: against miniupnpd with UPnP switched off
(add, external-ip and delete in both versions and in auto mode, each naming
the protocol it used; list saying that it needs UPnP; natpmpc as a peer
that sees the tool's NAT-PMP mapping), then against the scripted PCP server
(tests/lab/pcpgw.py) for the faults that a real one does not show.

    tests/lab/lab.sh run --pcp-only tests/cli/lab_pcp_test.py UPNPCLIENT
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

from checks import check, finish
from json_shapes import check_shape
from keep_events import Events, is_event
from lab_tool import ctl, fails, text_fields, tool

WAN_IP = os.environ["LAB_WAN_IP"]
WAN_ADDRESS = {"address": WAN_IP, "kind": "public", "public": True}
NO_ADDRESS = {"address": None, "kind": None, "public": None}
HOST_IP = os.environ["LAB_HOST_IP"]
GATEWAY_IP = os.environ["LAB_GATEWAY_IP"]
os.environ["UPNPCLIENT_STATE_DIR"] = tempfile.mkdtemp(dir=os.environ["LAB_DIR"])


def json_of(*args):
    code, out, err = tool("--json", *args)
    check(f"{' '.join(args)} -> 0", code == 0 and err == "",
          f"status {code}, stdout {out!r}, stderr {err!r}")
    try:
        return json.loads(out)
    except ValueError:
        return None


def forwarded(port):
    """Whether the gateway forwards the port, as its own rules say."""
    return f"dport {port} " in ctl("gateway", "rules")


# --- miniupnpd, NAT-PMP and PCP without UPnP ---------------------------------
for via, flag in (("PCP", "pcp"), ("NAT-PMP", "natpmp")):
    shown = json_of("--protocol", flag, "external-ip")
    check(f"{via}: external-ip is the gateway's WAN address, named {via}",
          shown == {"external_ip": WAN_ADDRESS, "via": via}, repr(shown))
    port = 40100 if flag == "pcp" else 40200
    added = json_of("--protocol", flag, "add", str(port), "tcp", "4100")
    check(f"{via}: add maps the port to this host, for the default lifetime",
          added == {"protocol": "TCP", "external_port": port,
                    "internal_client": HOST_IP, "internal_port": 4100,
                    "lease": 7200, "lease_holds": "limited", "lease_requested": 0,
                    "lease_fallback": None, "replaced": None,
                    "external_ip": WAN_ADDRESS, "reason": None, "via": via},
          repr(added))
    check_shape(f"add over {via}", "add", added)
    check_shape(f"external-ip over {via}", "external-ip", shown)
    check(f"{via}: the gateway forwards it", forwarded(port))
    # The same words as over UPnP: this host's own port is refused...
    fails(["--protocol", flag, "add", str(port), "tcp", "4100"],
          f"TCP port {port} is already mapped to this host, as upnpclient's record "
          "of it says; nothing was sent; to renew it, or point it at another "
          "INTERNAL_PORT, add it with --replace")
    # ...unless asked to renew it.
    again = json_of("--protocol", flag, "add", str(port), "tcp", "4100",
                    "--lease", "600", "--replace")
    check(f"{via}: add --replace renews this host's own mapping",
          again is not None and again.get("lease") == 600
          and again.get("replaced") is True, repr(again))
    code, out, err = tool("--protocol", flag, "delete", str(port), "tcp")
    check(f"{via}: delete removes it and names {via}",
          code == 0 and text_fields(out) == {"protocol": "TCP",
                                             "external_port": str(port),
                                             "via": via}
          and not forwarded(port), f"{code} {out!r} {err!r}")

# miniupnpd says NO_RESOURCES for a delete of a mapping that it does not
# have: here the record of one deleted already, put back.
STATE = os.environ["UPNPCLIENT_STATE_DIR"]
code, _, _ = tool("--protocol", "pcp", "add", "40301", "udp")
with tempfile.TemporaryDirectory() as kept:
    shutil.copytree(STATE, os.path.join(kept, "state"))
    deleted, _, _ = tool("--protocol", "pcp", "delete", "40301", "udp")
    shutil.rmtree(STATE)
    shutil.copytree(os.path.join(kept, "state"), STATE)
check("the mapping to delete twice was made and deleted",
      code == 0 and deleted == 0 and not forwarded(40301))
fails(["--protocol", "pcp", "delete", "40301", "udp"],
      "could not delete UDP port 40301: the gateway answered PCP result NO_RESOURCES: "
      "the router has no such mapping")

if shutil.which("natpmpc"):
    # natpmpc asks the same server and sees the tool's NAT-PMP mapping
    # as this host's own (it gets the same external port back).
    tool("--protocol", "natpmp", "add", "40400", "udp")
    peer = subprocess.run(["natpmpc", "-g", GATEWAY_IP, "-a", "40400", "40400",
                           "udp", "60"], capture_output=True, text=True, timeout=30)
    check("natpmpc: the gateway answers it with the tool's mapping",
          "Mapped public port 40400 protocol UDP to local port 40400" in peer.stdout,
          peer.stdout + peer.stderr)
    tool("--protocol", "natpmp", "delete", "40400", "udp")

# auto: the UPnP IGD does not answer, PCP does: the race leaves UPnP a
# quarter of a second after PCP's answer, not the whole --timeout.
auto = json_of("add", "40500", "udp")
check("auto: with UPnP off, add goes over PCP and says so",
      auto is not None and auto.get("via") == "PCP" and forwarded(40500),
      repr(auto))


def via_of(out):
    try:
        return json.loads(out).get("via")
    except (ValueError, AttributeError):
        return None


def wall(*args):
    start = time.monotonic()
    code, out, err = tool(*args)
    return code, out, err, time.monotonic() - start


# Half a second is the behaviour under test: the race's quarter of a second
# after PCP's answer, with the process's start and the exchange. Other labs
# beside this one slow some runs, so the fastest run of each command is held
# to half a second and the median to a second; a single run's bound only
# fails the old wait for UPnP (6 s).
BOUND_S = 0.5
MEDIAN_BOUND_S = 1
RUN_BOUND_S = 3
times = {}
for run in range(5):
    for args in (["external-ip"], ["add", "40510", "tcp"], ["delete", "40510", "tcp"],
                 ["add-random", "40511", "udp"], ["delete", "40511", "udp"]):
        code, out, err, seconds = wall("--json", *args)
        times.setdefault(args[0], []).append(seconds)
        check(f"auto {' '.join(args)} over PCP -> 0 in {seconds:.3f} s",
              code == 0 and via_of(out) == "PCP" and seconds < RUN_BOUND_S,
              f"status {code}, stdout {out!r}, stderr {err!r}")
for name, values in times.items():
    fastest, median = min(values), statistics.median(values)
    check(f"auto {name} over PCP: fastest {fastest:.3f} s of {len(values)} runs "
          f"within {BOUND_S} s, median {median:.3f} s within {MEDIAN_BOUND_S} s",
          fastest < BOUND_S and median < MEDIAN_BOUND_S)

# A router that drops everything silently: the race ends at --timeout,
# PCP's retransmissions included.
ctl("gateway", "drop", "on")
for args in (["add", "40520", "tcp"], ["external-ip"]):
    code, out, err, seconds = wall("--timeout", "2", *args)
    check(f"--timeout 2 {' '.join(args)} against a silent router -> 1 in "
          f"{seconds:.2f} s (within 3 s)",
          code == 1 and seconds < 3 and err == (
              "upnpclient: no UPnP Internet gateway device that is this host's "
              f"default gateway answered from {HOST_IP}; nor does the default "
              "gateway answer PCP or NAT-PMP (NO_ANSWER)\n"),
          f"status {code}, stdout {out!r}, stderr {err!r}")
ctl("gateway", "drop", "off")
code, out, err = tool("--protocol", "pcp", "list")
check("list needs UPnP and says so", code == 2 and
      "list needs UPnP: PCP and NAT-PMP serve only" in err, f"{code} {err!r}")

# doctor: a router that maps over PCP and NAT-PMP is usable, though it
# offers no UPnP; the report says over which.
code, out, err = tool("doctor")
check("doctor -> 0 without UPnP, usable over PCP and NAT-PMP",
      code == 0 and err == "" and
      out.splitlines()[-1:] == ["the gateway is usable over PCP and NAT-PMP"],
      f"{code} {out!r} {err!r}")
code, out, err = tool("--json", "doctor")
try:
    report = json.loads(out)
except ValueError:
    report = {}
check("doctor --json: usable, PCP and NAT-PMP map, UPnP does not answer",
      code == 0 and report.get("usable") is True and
      {name: entry.get("usable") for name, entry in
       report.get("protocols", {}).items()} ==
      {"upnp": False, "pcp": True, "natpmp": True}, f"{code} {out!r}")

# The commands that only UPnP serves say so, and what works instead.
NO_UPNP = ("upnpclient: no UPnP Internet gateway device that is this host's "
           f"default gateway answered from {HOST_IP}; only UPnP can ")
INSTEAD = ("; the gateway answers PCP: use external-ip, add, add-random, "
           "delete or keep (--protocol pcp)\n")
for args, what in ((["list"], "list the gateway's mappings"),
                   (["find", "80", "tcp"], "look up a mapping"),
                   (["holder", "80", "tcp"], "look up a mapping")):
    code, out, err, seconds = wall(*args)
    check(f"{' '.join(args)} without UPnP -> 1 in {seconds:.2f} s, saying what "
          "works instead",
          code == 1 and out == "" and err == NO_UPNP + what + INSTEAD
          and seconds < RUN_BOUND_S, f"status {code}, stdout {out!r}, stderr {err!r}")

# --- the scripted PCP server --------------------------------------------------
scratch = tempfile.mkdtemp(dir=os.environ["LAB_DIR"])


def scripted(scenario):
    path = os.path.join(scratch, f"scenario-{len(os.listdir(scratch))}.json")
    with open(path, "w") as f:
        json.dump(scenario, f)
    ctl("pcpgw", "start", path)


# Each refusal in the same words over both versions (NAT-PMP's 2 and 4 are
# PCP's NOT_AUTHORIZED and NO_RESOURCES), and a code that neither defines
# by its number.
for via, flag, code, words in (
        ("PCP", "pcp", 12, "ADDRESS_MISMATCH: the router sees this host under another "
         "address: a NAT lies between them, and only the router next to this host can "
         "map its ports"),
        ("PCP", "pcp", 2, "NOT_AUTHORIZED: the router's rules deny this host mappings "
         "(or this port): allow it in the router's settings"),
        ("NAT-PMP", "natpmp", 2, "NOT_AUTHORIZED: the router's rules deny this host "
         "mappings (or this port): allow it in the router's settings"),
        ("PCP", "pcp", 8, "NO_RESOURCES: the router's mapping table is full; delete "
         "mappings that are no longer needed"),
        ("NAT-PMP", "natpmp", 4, "NO_RESOURCES: the router's mapping table is full; "
         "delete mappings that are no longer needed"),
        ("PCP", "pcp", 77, "UNKNOWN (code 77)"),
        ("NAT-PMP", "natpmp", 9, "UNKNOWN (code 9)")):
    scripted({"map_result": code})
    fails(["--protocol", flag, "add", "40600", "tcp"],
          f"could not map TCP port 40600: the gateway answered {via} result {words}")
scripted({"map_result": 2})
code, out, err = tool("--json", "--protocol", "pcp", "add", "40600", "tcp")
try:
    error = json.loads(err)
except ValueError:
    error = None
check("--json: the refusal as an error object on stderr, nothing on stdout",
      code == 1 and out == "" and error == {"error": {
          "code": 2, "name": "NOT_AUTHORIZED",
          "message": "could not map TCP port 40600: the gateway answered PCP result "
                     "NOT_AUTHORIZED: the router's rules deny this host mappings (or "
                     "this port): allow it in the router's settings",
          "advice": "the router's rules deny this host mappings (or this port): allow "
                    "it in the router's settings"}}, f"{code} {out!r} {err!r}")

scripted({"natpmp_only": True})
code, out, err = tool("--protocol", "pcp", "external-ip")
check("a NAT-PMP server does not pass for PCP", code == 1 and
      "does not answer PCP: the gateway answered PCP result UNSUPP_VERSION" in err,
      f"{code} {err!r}")
natpmp = json_of("external-ip", "--protocol", "natpmp")
check("...but answers NAT-PMP", natpmp == {"external_ip": WAN_ADDRESS, "via": "NAT-PMP"},
      repr(natpmp))

scripted({"wrong_nonce": True})
fails(["--protocol", "pcp", "add", "40700", "tcp"],
      "could not map TCP port 40700: no valid answer from the gateway's PCP "
      "server (NO_ANSWER)")

# Answers that are not believed come before the gateway's, which is taken:
# a burst of forged ones (the gateway's address, another nonce), one from
# another address.
for scenario, port, what in (
        ({"forged_first": {"count": 300, "then_ms": 400}}, 41000,
         "forged answers do not end the exchange before the gateway's"),
        ({"other_first": {"port": 40999, "then_ms": 800}}, 40800,
         "an answer from another address is not believed; the gateway's is")):
    scripted(scenario)
    taken = json_of("--protocol", "pcp", "add", str(port), "tcp")
    check(what, taken is not None and taken.get("external_port") == port,
          repr(taken))

# A grant of lifetime 0 holds nothing; a code without a word has a number.
scripted({"map_lifetime": 0})
fails(["--protocol", "pcp", "add", "41010", "tcp"],
      "could not map TCP port 41010: the gateway answered PCP SUCCESS with a "
      "lifetime of 0: it holds no mapping (NOT_MAPPED)")
scripted({"map_result": 99})
fails(["--protocol", "pcp", "add", "41020", "tcp"],
      "could not map TCP port 41020: the gateway answered PCP result UNKNOWN (code 99)")

# A deletion answered SUCCESS with sixteen zero bytes as its address.
scripted({"delete_zero_address": True})
json_of("--protocol", "pcp", "add", "41030", "udp")
started = time.monotonic()
code, out, err = tool("--protocol", "pcp", "delete", "41030", "udp")
check("a deletion answered without an address is done, at once",
      code == 0 and time.monotonic() - started < 3, f"{code} {out!r} {err!r}")

# --timeout bounds the exchanges with a server that never answers. The
# bound is the behaviour under test; on top of it come the tool's start and,
# in auto mode, the UPnP stack's start and stop, which a busy machine slows.
SLACK_S = 2.5
scripted({"silent": True})
for flag in ("pcp", "natpmp", "auto"):
    started = time.monotonic()
    code, out, err = tool("--protocol", flag, "--timeout", "2", "add", "41040",
                          "tcp")
    took = time.monotonic() - started
    check(f"--timeout 2 --protocol {flag}: a silent gateway is given up in 2 s",
          code == 1 and 1.9 <= took < 2 + SLACK_S and "NO_ANSWER" in err,
          f"{code} {took:.2f} s {err!r}")

# keep under a burst of announcements whose epochs run backwards (500 in
# 8 s): the library reports one a window (5 s), and keep maps again once
# for each, not once for each announcement.
scripted({"announce_burst": {"count": 500, "over_ms": 8000}})
keep = Events("--protocol", "pcp", "41050", "udp", "--lease", "3600")
events = []
try:
    added = keep.next(30)
    check("keep under a burst: added", is_event(added, "added"), repr(added))
    until = time.monotonic() + 10
    while (left := until - time.monotonic()) > 0:
        event = keep.next(left)
        if event is not None:
            events.append(event)
    keep.process.send_signal(signal.SIGTERM)
    while (event := keep.next(30)) is not None and not is_event(event, "deleted"):
        events.append(event)
    status = keep.process.wait(timeout=30)
finally:
    keep.kill()
maps = [r for r in map(json.loads, ctl("pcpgw", "requests").splitlines())
        if r["bytes"].startswith("0201")]
restored = [e for e in events if is_event(e, "restored")]
# The add, one remap at the start of the burst and one after each 5 s,
# the delete; one more for timing.
check("keep under a burst: a remap a window, not one per announcement",
      is_event(event, "deleted") and status == 0 and 1 <= len(restored) <= 3
      and len(maps) <= 6,
      f"{len(maps)} MAP requests, {len(restored)} restored, last {event!r}, "
      f"status {status}")

scripted({"assigned_port": 41000})
fails(["--protocol", "pcp", "add", "40900", "tcp"],
      "could not map TCP port 40900: the gateway answered PCP result "
      "CANNOT_PROVIDE_EXTERNAL: another device holds the external port; choose "
      "another port, or let add-random take the one the router offers")
other = json_of("--protocol", "pcp", "add-random", "40900", "tcp")
check("add-random takes the port that the server offers instead, and says why",
      other is not None and other.get("external_port") == 41000
      and other.get("reason") == "the gateway's PCP server assigned it instead of port 40900",
      repr(other))
check_shape("add-random over PCP", "add-random", other)

# doctor: which of the three answer, in PCP's words, and whether they map
# (this server refuses every mapping, so neither serves).
scripted({"map_result": 2})
code, out, err = tool("--json", "doctor")
try:
    report = json.loads(out)
except ValueError:
    report = {}
protocols = report.get("protocols")
check_shape("doctor on a router without UPnP", "doctor", report)
check("doctor: the external address that NAT-PMP gave, as over UPnP",
      report.get("external_ip") == WAN_ADDRESS, repr(report))
check("doctor: UPnP does not answer, PCP and NAT-PMP answer but refuse to map",
      code == 1 and protocols == {
          "upnp": {"answers": False, "maps": None, "usable": False, "result": None,
                   "external_ip": NO_ADDRESS},
          "pcp": {"answers": True, "maps": False, "usable": False,
                  "result": "NOT_AUTHORIZED", "external_ip": NO_ADDRESS},
          "natpmp": {"answers": True, "maps": False, "usable": False,
                     "result": "NOT_AUTHORIZED", "external_ip": WAN_ADDRESS}},
      f"{code} {out!r}")
check("doctor: its failure says why PCP and NAT-PMP do not serve either",
      json.loads(err or "{}").get("error", {}).get("message", "").endswith(
          "; PCP answers but does not map (NOT_AUTHORIZED); NAT-PMP answers but "
          "does not map (NOT_AUTHORIZED)"), repr(err))
finish()
