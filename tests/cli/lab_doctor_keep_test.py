#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""doctor and keep against the lab: doctor names the rogue IGD as ignored and
accepts the gateway; against the scripted gateway it fails on an external
address that is empty, carrier-grade or private, each with what it means;
with the gateway stopped it says that the default gateway does not answer
and lists the rogue as ignored. keep puts back a mapping that the peer
deletes, tells when the peer takes the port, and deletes its mapping on
SIGTERM and SIGINT.

    tests/lab/lab.sh run --igd1 tests/cli/lab_doctor_keep_test.py UPNPCLIENT
"""
import json
import os
import signal
import subprocess
import tempfile
import time

from checks import check, finish
from keep_events import Events, is_event, mapped_ports, parsed, unmapped
from lab_env import DESC_URL, GATEWAY_IP, HOST_IP, LAB_DIR, PEER_IP, ROGUE_IP, WAN_IP
from lab_tool import LIMIT, LAB_CTL, ctl, tool

ROGUE_URL = f"http://{ROGUE_IP}:5000/rootDesc.xml"
INTERVAL = 3


def doctor_hearing_rogue(*args):
    """doctor's run (status, stdout, stderr) that heard the rogue. doctor
    listens a few seconds after the search; when the rogue answered later
    than that, as on a busy machine, doctor runs again, a few times."""
    for _ in range(5):
        code, out, err = tool(*args, "doctor")
        if ROGUE_URL in out:
            break
    return code, out, err


# --- doctor against the gateway, with the rogue on the LAN --------------------
code, out, err = doctor_hearing_rogue()
lines = out.splitlines()
check("doctor -> 0, the gateway usable", code == 0 and err == ""
      and lines[-1:] == ["the gateway is usable over UPnP"], f"{code} {out!r} {err!r}")
check("doctor: the host and its default gateway",
      f"ok    host: {HOST_IP}, default gateway {GATEWAY_IP}" in lines, out)
check("doctor: the gateway accepted and the rogue ignored, by location",
      f"        accepted: {DESC_URL}" in lines and
      f"        ignored, not the default gateway: {ROGUE_URL}" in lines, out)
check("doctor: the external address is public",
      f"ok    external address: {WAN_IP}, public" in lines, out)

code, out, err = doctor_hearing_rogue("--json", "--write")
report = parsed(out) or {}
check("doctor --json --write -> 0", code == 0 and err == "" and report.get("usable") is True,
      f"{code} {out!r} {err!r}")
check("doctor --json: host", report.get("host") ==
      {"address": HOST_IP, "default_gateway": GATEWAY_IP}, report)
check("doctor --json: every device with its verdict",
      sorted((d["location"], d["address"], d["verdict"]) for d in report.get("devices", []))
      == sorted([(DESC_URL, GATEWAY_IP, "accepted"),
                 (ROGUE_URL, ROGUE_IP, "not-default-gateway")]), report)
gateway = report.get("gateway") or {}
check("doctor --json: the accepted gateway's identity and control URL",
      gateway.get("manufacturer") == "UPC Lab" and gateway.get("model_name") == "UPC Lab Gateway"
      and gateway.get("service_type") == "urn:schemas-upnp-org:service:WANIPConnection:1"
      and gateway.get("control_url", "").startswith(f"http://{GATEWAY_IP}:5000/"), gateway)
check("doctor --json: the external address, public, so reachable",
      report.get("external_ip") == {"address": WAN_IP, "public": True, "kind": "public"}
      and report.get("reachable") is True, report)
write = report.get("write") or {}
check("doctor --write: a high TCP port, each step timed",
      write.get("protocol") == "TCP" and 49152 <= write.get("external_port", 0) <= 65535
      and all(isinstance(write.get(k), int) and write[k] >= 0
              for k in ("add_ms", "find_ms", "delete_ms")), write)
check("doctor --write: the round trip's mapping is gone again",
      unmapped(write.get("external_port")))
check("doctor --json: no failed step", report.get("failed_step") is None
      and report.get("hint") is None, report)


# --- keep ---------------------------------------------------------------------
ctl("peer", "upnpc", "-e", "peer's", "-a", PEER_IP, "4002", "40002", "TCP")
code, out, err = tool("keep", "40002", "tcp")
check("keep of the peer's port -> 1 at once", code == 1 and out == "" and err ==
      f"upnpclient: TCP port 40002 is already mapped to {PEER_IP}:4002; nothing was sent\n",
      f"{code} {out!r} {err!r}")

keep = Events("40030", "tcp", "4030", "--interval", str(INTERVAL))
try:
    event = keep.next(LIMIT)
    check("keep: added", is_event(event, "added", protocol="TCP", external_port=40030,
                                  internal_client=HOST_IP, internal_port=4030), event)
    check("keep: the gateway maps it", (40030, HOST_IP) in mapped_ports())

    ctl("peer", "upnpc", "-d", "40030", "TCP")
    deleted = time.monotonic()
    gone, restored = keep.next(LIMIT), keep.next(LIMIT)
    back = time.monotonic() - deleted
    check("keep: the peer's deletion is seen and mended",
          is_event(gone, "gone") and is_event(restored, "restored"), f"{gone} {restored}")
    check(f"keep: back within one interval ({back:.1f} s)", back < INTERVAL + 1.5, back)
    check("keep: the gateway maps it again", (40030, HOST_IP) in mapped_ports())

    # keep may put its mapping back between the peer's delete and add: the
    # peer tries again, and keep's lines about that are passed over.
    for _ in range(3):
        ctl("peer", "upnpc", "-d", "40030", "TCP")
        if subprocess.run([LAB_CTL, "peer", "upnpc", "-e", "peer's", "-a",
                           PEER_IP, "4031", "40030", "TCP"], capture_output=True,
                          timeout=LIMIT).returncode == 0:
            break
    taken = keep.next(LIMIT)
    while taken is not None and taken.get("event") in ("gone", "restored"):
        taken = keep.next(LIMIT)
    check("keep: the peer has taken the port",
          is_event(taken, "taken", holder_client=PEER_IP, holder_port=4031), taken)
    check("keep: the peer's mapping is left alone", (40030, PEER_IP) in mapped_ports())
    check("keep: told once", keep.next(INTERVAL + 1) is None)

    # The port was the peer's, not keep's: freed, it is mapped again
    # without a word of a loss.
    ctl("peer", "upnpc", "-d", "40030", "TCP")
    restored = keep.next(LIMIT)
    check("keep: the port freed again is mapped again", is_event(restored, "restored"),
          restored)

    keep.stops_deleting(signal.SIGTERM, "keep: SIGTERM deletes the mapping and ends with 0")
    check("keep: the mapping is gone", unmapped(40030))
    check("keep: nothing on stderr", keep.process.stderr.read() == b"")
finally:
    keep.kill()

# A mapping of this host that a killed keep left behind is taken over.
code, _, _ = tool("add", "40031", "udp")
keep = Events("40031", "udp")
try:
    event = keep.next(LIMIT)
    check("keep: this host's own mapping is taken over",
          is_event(event, "present", protocol="UDP", external_port=40031), event)
    keep.stops_deleting(signal.SIGINT, "keep: SIGINT deletes it and ends with 0",
                        lambda: unmapped(40031))
finally:
    keep.kill()

# Several mappings in one keep: each line names its own; SIGTERM deletes all.
keep = Events("40032", "tcp", "4032", "40032", "udp", "--interval", str(INTERVAL))
try:
    added = [keep.next(LIMIT), keep.next(LIMIT)]
    named = sorted((e or {}).get("protocol", "") + str((e or {}).get("internal_port"))
                   for e in added)
    check("keep of two mappings: both added, each line naming its own",
          all(is_event(e, "added", external_port=40032, internal_client=HOST_IP)
              for e in added) and named == ["TCP4032", "UDP40032"], added)
    check("keep of two mappings: the gateway maps both",
          mapped_ports().count((40032, HOST_IP)) == 2, mapped_ports())
    keep.process.send_signal(signal.SIGTERM)
    deleted = [keep.next(LIMIT), keep.next(LIMIT)]
    code = keep.process.wait(timeout=LIMIT)
    check("keep of two mappings: SIGTERM deletes both and ends with 0",
          all(is_event(e, "deleted") for e in deleted) and code == 0
          and unmapped(40032), f"{deleted} {code}")
finally:
    keep.kill()

# One of them held by the peer: keep ends at once with 1, and deletes the
# other one that it had made.
code, out, err = tool("--json", "keep", "40033", "tcp", "40002", "tcp")
lines = [parsed(line) or {} for line in out.splitlines()]
check("keep of a free port and the peer's -> 1, naming the peer's",
      code == 1 and (parsed(err) or {}).get("error", {}).get("message") ==
      f"TCP port 40002 is already mapped to {PEER_IP}:4002; nothing was sent",
      f"{code} {err!r}")
check("keep of a free port and the peer's: the free one is not left behind",
      [e.get("event") for e in lines if e.get("external_port") == 40033] in
      ([], ["added", "deleted"]) and not any(e.get("external_port") == 40002 for e in lines)
      and unmapped(40033), f"{lines} {mapped_ports()}")

# --- doctor: gateways whose external address is of no use -----------------
scratch = tempfile.mkdtemp(dir=LAB_DIR)
scenario = os.path.join(scratch, "external.json")
NO_PUBLIC = ("the router has no public address: port forwarding from the internet "
             "cannot work here")
for answer, line, kind, hint in [
        ("", "FAIL  external address: none, no public address", "none", NO_PUBLIC),
        ("0.0.0.0", "FAIL  external address: 0.0.0.0, no public address", "none",
         NO_PUBLIC),
        ("100.64.1.2", "FAIL  external address: 100.64.1.2, carrier-grade NAT",
         "carrier-grade-nat", "the router's external address 100.64.1.2 is "
         "carrier-grade NAT (100.64.0.0/10)"),
        ("10.99.0.2", "FAIL  external address: 10.99.0.2, private (double NAT)",
         "private", "the router's external address 10.99.0.2 is private: it sits "
         "behind another router (double NAT)")]:
    with open(scenario, "w") as f:
        json.dump({"actions": {"GetExternalIPAddress": {
            "response": [["NewExternalIPAddress", answer]]}}}, f)
    ctl("testgw", "start", scenario)
    code, out, err = tool("doctor")
    print(f"--- doctor, external address {answer!r}:\n{out}{err}", end="")
    check(f"doctor, external address {answer!r} -> 1 with what it means",
          code == 1 and line in out.splitlines()
          and err.startswith(f"upnpclient: external address failed: {hint}"),
          f"{code} {out!r} {err!r}")
    code, out, err = tool("--json", "doctor")
    report = parsed(out) or {}
    check(f"doctor --json, external address {answer!r}: not reachable",
          code == 1 and report.get("reachable") is False and report.get("usable") is False
          and report.get("external_ip") == {"address": answer, "public": False, "kind": kind}
          and report.get("failed_step") == "external address", report)
    code, out, err = tool("external-ip")
    check(f"external-ip {answer!r}: the address it got, flagged",
          code == 1 and out == (f"{answer}\n" if answer else "")
          and err == f"upnpclient: {report.get('hint')}\n", f"{code} {out!r} {err!r}")
ctl("testgw", "stop")

# --- doctor with the gateway stopped: only the rogue answers --------------------
code, out, err = tool("--json", "doctor")
report = parsed(out) or {}
hint = (f"the default gateway {GATEWAY_IP} does not answer the search for a WAN "
        "connection service: enable UPnP (IGD) on it; the devices that answered are "
        "ignored, since only the default gateway's mappings reach this host: the UPnP "
        f"router at {ROGUE_IP} is on this network but is not the default gateway (a "
        "second router or a mesh node)")
check("doctor, gateway stopped -> 1: the default gateway does not answer, the rogue ignored",
      code == 1 and (parsed(err) or {}).get("error", {}).get("message")
      == f"discovery failed: {hint}", f"{code} {err!r}")
check("doctor --json, gateway stopped: the rogue ignored, nothing accepted",
      report.get("usable") is False and report.get("failed_step") == "discovery"
      and report.get("hint") == hint and report.get("gateway") is None
      and [(d["address"], d["verdict"]) for d in report.get("devices", [])]
      == [(ROGUE_IP, "not-default-gateway")], report)

finish()
