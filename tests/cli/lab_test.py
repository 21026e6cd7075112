#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The command-line tool against the lab's gateways: every subcommand's output
and exit status against miniupnpd (IGDv1), checked against upnpc and the
gateway's own description; the JSON of each; the ports of the second LAN
device; messages for faults from the scriptable gateway; and the progress
indicator of a discovery that takes a few seconds.

    tests/lab/lab.sh run --igd1 tests/cli/lab_test.py UPNPCLIENT
"""
import json
import os
import pty
import re
import select
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

from checks import check, finish
from json_shapes import check_shape
from lab_env import DESC_URL, GATEWAY_IP, HOST_IP, PEER_IP, WAN_IP
from lab_tool import LIMIT, TOOL, ctl, fails, text_fields, tool

NO_ADDRESS = {"address": None, "kind": None, "public": None}
MAPPING_KEYS = {"protocol", "external_port", "internal_client", "internal_port",
                "enabled", "lease", "holder", "description"}



def succeeds(*args):
    """Status 0 and nothing on stderr: without -v the library stays quiet.
    Returns stdout, parsed when it is JSON."""
    code, out, err = tool(*args)
    ok = code == 0 and err == ""
    check(f"{' '.join(args)} -> 0", ok, f"status {code}, stdout {out!r}, stderr {err!r}")
    if "--json" not in args:
        return out
    try:
        return json.loads(out)
    except ValueError:
        check(f"{' '.join(args)}: the JSON parses", False, repr(out))
        return None


UPNPC_ROW = re.compile(r"^\s*(\d+) (TCP|UDP) (\d+)->([\d.]+):(\d+)\s+'(.*)' '.*' \d+$")


def upnpc_table():
    """The gateway's table as upnpc lists it, in the tool's JSON names."""
    rows = []
    for line in ctl("host", "upnpc", "-l").splitlines():
        match = UPNPC_ROW.match(line)
        if match:
            index, protocol, external, client, internal, description = match.groups()
            rows.append({"index": int(index), "protocol": protocol,
                         "external_port": int(external), "internal_client": client,
                         "internal_port": int(internal), "description": description})
    return rows


def without(entries, *keys):
    return [{k: v for k, v in e.items() if k not in keys} for e in entries]


def described_gateway():
    """The identity of the root device and the WANIPConnection control URL,
    from the gateway's own description."""
    document = urllib.request.urlopen(DESC_URL, timeout=10).read()
    ns = {"d": "urn:schemas-upnp-org:device-1-0"}
    root = ET.fromstring(document).find("d:device", ns)
    control = next(s.findtext("d:controlURL", namespaces=ns)
                   for s in root.iterfind(".//d:service", ns)
                   if s.findtext("d:serviceType", namespaces=ns).startswith(
                       "urn:schemas-upnp-org:service:WANIPConnection:"))
    return {"manufacturer": root.findtext("d:manufacturer", namespaces=ns),
            "model_name": root.findtext("d:modelName", namespaces=ns),
            "model_number": root.findtext("d:modelNumber", namespaces=ns),
            "service_type": "urn:schemas-upnp-org:service:WANIPConnection:1",
            "control_url": urllib.parse.urljoin(DESC_URL, control)}


# --- miniupnpd ------------------------------------------------------------
check("local-ip is the lab host's address", succeeds("local-ip") == f"{HOST_IP}\n")
shown = succeeds("gateway", "--json")
check("gateway: identity and control URL of the gateway's description",
      shown == described_gateway(), f"{shown} vs {described_gateway()}")
check("external-ip is the gateway's WAN address", succeeds("external-ip") == f"{WAN_IP}\n")

added = succeeds("--json", "add", "40010", "tcp", "4010")
# Lease 0 asks for no limit; miniupnpd holds such a mapping for a week, and
# the tool shows what it read back, not what it asked for.
check("add: the mapping that was asked for, with the lease the gateway granted",
      added is not None and without([added], "lease")[0] == {
          "protocol": "TCP", "external_port": 40010, "internal_client": HOST_IP,
          "internal_port": 4010, "lease_holds": "limited", "lease_requested": 0,
          "lease_fallback": None, "replaced": None, "external_ip": NO_ADDRESS,
          "reason": None, "via": "UPnP"}
      and 604000 < added.get("lease", 0) <= 604800, added)
fails(["add", "40010", "TCP", "4011"], "TCP port 40010 is already mapped to this host"
      "; nothing was sent; to renew it, or point it at another INTERNAL_PORT, add it "
      "with --replace")

ctl("peer", "upnpc", "-e", "peer's", "-a", PEER_IP, "4001", "40001", "UDP")
check("holder: the peer's port", succeeds("holder", "40001", "udp") == "other-device\n")
check("holder: a port nobody maps", succeeds("holder", "40011", "tcp") == "free\n")

found = succeeds("find", "40010", "tcp", "--json")
check("find: the entry as the gateway holds it", found is not None and found.items() >= {
    "protocol": "TCP", "external_port": 40010, "internal_client": HOST_IP,
    "internal_port": 4010, "enabled": True, "holder": "this-host",
    "description": "upnpclient:4010"}.items() and set(found) == MAPPING_KEYS, found)

listed = succeeds("list", "--json")
mappings = listed["mappings"] if listed else []
check("list: the table that upnpc sees", without(mappings, "enabled", "lease", "holder")
      == upnpc_table(), f"{mappings} vs {upnpc_table()}")
check("list: whose each entry is", sorted((m["external_port"], m["holder"]) for m in mappings)
      == [(40001, "other-device"), (40010, "this-host")], mappings)
text = succeeds("list")
check("list: a header and one line per entry", text.splitlines()[0].split() == [
    "index", "protocol", "external_port", "internal_client", "internal_port",
    "enabled", "lease", "holder", "description"] and len(text.splitlines()) == 3, text)

check("other-ports: the peer's UDP port", succeeds("--json", "other-ports")
      == {"ports": [{"protocol": "UDP", "external_port": 40001}]})
fails(["delete", "40001", "udp"], "UDP port 40001 is mapped to another device; nothing was sent")
check("the peer's mapping is still there",
      any(r["external_port"] == 40001 for r in upnpc_table()))

random = succeeds("--json", "add-random", "40010", "tcp", "4010")
port = random["external_port"] if random else 0
check("add-random: a random port, since 40010 is taken, and why",
      32768 <= port <= 65534 and random.get("reason") == "TCP port 40010 is already mapped",
      random)
check("add-random: the gateway maps it", {"protocol": "TCP", "external_port": port,
      "internal_client": HOST_IP, "internal_port": 4010, "description": "upnpclient:4010"}
      in without(upnpc_table(), "index"))

# miniupnpd keeps every entry enabled, whatever it is told: read back, that
# is a failure and not "enabled: no".
fails(["disable", "40010", "tcp"],
      "the gateway still reports TCP port 40010 enabled: it ignores the disabled state")
fails(["disable", "40001", "udp"],
      f"UDP port 40001 is mapped to another device ({PEER_IP}:4001); nothing was sent")
check("disable left the peer's mapping alone", any(
    r["external_port"] == 40001 and r["internal_client"] == PEER_IP for r in upnpc_table()))
check("disable left this host's mapping where it pointed, with its description",
      {"protocol": "TCP", "external_port": 40010, "internal_client": HOST_IP,
       "internal_port": 4010, "description": "upnpclient:4010"}
      in without(upnpc_table(), "index"), upnpc_table())
code, out, err = tool("-v", "external-ip")
check("external-ip -v: what the tool did, in its own words, and not the library's",
      code == 0 and out == f"{WAN_IP}\n"
      and re.search(rf"^upnpclient: this host is {HOST_IP}; looking for the UPnP gateway "
                    r"for up to 6 s, and asking the default gateway for PCP and NAT-PMP "
                    r"beside it\nupnpclient: found the UPnP gateway after \d+ ms: http://"
                    r"\S+\nupnpclient: done after \d+ ms; stopping the UPnP stack\n$", err)
      and "libupnpclient:" not in err, f"{code} {out!r} {err!r}")
code, out, err = tool("-vv", "delete", "40010", "TCP")
check("delete -vv: done, with the library's lines on stderr",
      code == 0 and text_fields(out) == {"protocol": "TCP", "external_port": "40010",
                                         "via": "UPnP"}
      and "libupnpclient:" in err, f"{code} {out!r} {err!r}")
check("the deleted mapping is gone",
      all(r["external_port"] != 40010 for r in upnpc_table()))

# --- one JSON shape per concept, across the commands ------------------------
succeeds("add", "40030", "udp", "4030")
for command in (["gateway"], ["external-ip"], ["list"], ["find", "40030", "udp"],
                ["holder", "40030", "udp"], ["add", "40031", "udp", "--lease", "600"],
                ["add-random", "40030", "udp", "4030"], ["other-ports"], ["local-ip"],
                ["report-server"], ["doctor"], ["enable", "40030", "udp"],
                ["delete", "40031", "udp"]):
    check_shape(" ".join(command), command[0], succeeds("--json", *command))
for command in (["find", "40039", "udp"], ["delete", "40001", "udp"],
                ["add", "40030", "udp", "4030"], ["disable", "40030", "udp"]):
    code, out, err = tool("--json", *command)
    try:
        error = json.loads(err)
    except ValueError:
        error = None
    check(f"--json {' '.join(command)} -> 1, nothing on stdout", code == 1 and out == "",
          f"{code} {out!r}")
    check_shape(f"the error of {' '.join(command)}", "error", error)
shown = succeeds("--json", "external-ip")
check("external-ip --json: the address object", shown == {
    "external_ip": {"address": WAN_IP, "kind": "public", "public": True}, "via": "UPnP"},
    shown)
for row in upnpc_table():
    if row["description"] == "upnpclient:4030":
        tool("delete", str(row["external_port"]), row["protocol"])

# --- the scriptable gateway: odd texts and faults ---------------------------
scratch = tempfile.mkdtemp(dir=os.environ["LAB_DIR"])
# Beyond ASCII, a tab, a quote, a backslash and an entity in the name (the
# stack's XML parser refuses a document that is not UTF-8).
odd_name = 'Caf\xe9\t"Lab" \\ & x'
description = (b'<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0">'
               b'<specVersion><major>1</major><minor>0</minor></specVersion><device>'
               b'<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>'
               b'<manufacturer>' + odd_name.replace("&", "&amp;").encode() +
               b'</manufacturer><modelName>M</modelName>'
               b'<modelNumber>1</modelNumber><UDN>uuid:5b0c7e1d-2a4f-4c8e-9d3b-6f1a2e4c8b70</UDN>'
               b'<serviceList><service>'
               b'<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>'
               b'<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>'
               b'<controlURL>/ctl/IPConn</controlURL></service></serviceList>'
               b'</device></root>')
with open(os.path.join(scratch, "odd.xml"), "wb") as f:
    f.write(description)
scenario = os.path.join(scratch, "scenario.json")
with open(scenario, "w") as f:
    json.dump({"description_file": "odd.xml", "actions": {
        "GetSpecificPortMappingEntry": {"fault": 714},
        "AddPortMapping": {"fault": 718},
        "GetGenericPortMappingEntry": {"entries": [[
            ["NewExternalPort", "5000"], ["NewProtocol", "UDP"],
            ["NewInternalPort", "5000"], ["NewInternalClient", PEER_IP],
            ["NewEnabled", "1"], ["NewPortMappingDescription", "two\nlines"],
            ["NewLeaseDuration", "0"]]]}}}, f)
ctl("testgw", "start", scenario)
shown = succeeds("--json", "gateway")
check("gateway --json: a name that needs escaping",
      shown is not None and shown["manufacturer"] == odd_name, shown)
rows = succeeds("list").splitlines()
check("list: no control character reaches the terminal", len(rows) == 2 and rows[1].split()
      == ["0", "UDP", "5000", PEER_IP, "5000", "yes", "0", "other-device", "two?lines"], rows)
fails(["add", "40020", "tcp"], "could not map TCP port 40020: the gateway answered "
      "UPnP error 718 (ConflictInMappingEntry): another mapping holds the port; "
      "choose another port, or delete that mapping first")
ctl("testgw", "stop")

# --- disable on a gateway that keeps the disabled state ----------------------
with open(scenario, "w") as f:
    json.dump({"table": {}}, f)
ctl("testgw", "start", scenario)
succeeds("add", "8080", "tcp", "81", "--lease", "3600")


def gateway_table():
    """The scriptable gateway's own table, by external port."""
    with urllib.request.urlopen(f"http://{GATEWAY_IP}:5000/table", timeout=10) as r:
        return {e["external_port"]: e for e in json.load(r)}


for step, enabled, state, holder in (("disable", False, "switched off", "free"),
                                     ("enable", True, "on again", "this-host")):
    shown = succeeds("--json", step, "8080", "tcp")
    check(f"{step}: the entry as read back, {state}, still 8080 -> :81",
          shown is not None and without([shown], "lease")[0] == {
              "protocol": "TCP", "external_port": 8080, "internal_client": HOST_IP,
              "internal_port": 81, "enabled": enabled, "holder": holder,
              "description": "upnpclient:81"}
          and 0 < shown.get("lease", 0) <= 3600, shown)
    held = gateway_table()
    check(f"{step}: the gateway holds 8080 -> :81, enabled {enabled}, with its "
          "description and lease",
          held.get(8080, {}).items() >= {"internal_client": HOST_IP, "internal_port": 81,
                                         "enabled": enabled,
                                         "description": "upnpclient:81"}.items()
          and 0 < held[8080]["left"] <= 3600, held)
fails(["disable", "8081", "tcp"], "the gateway has no mapping of TCP port 8081; nothing was sent")
fails(["enable", "8081", "tcp"], "the gateway has no mapping of TCP port 8081; nothing was sent")
ctl("testgw", "stop")

# --- advice for the case, and errors as JSON objects ------------------------
with open(scenario, "w") as f:
    json.dump({"actions": {"GetSpecificPortMappingEntry": {"fault": 714},
                           "AddPortMapping": {"fault": 606},
                           "DeletePortMapping": {"fault": 899}}}, f)
ctl("testgw", "start", scenario)
REFUSED = "the gateway answered UPnP error 606 (Action not authorized): "
fails(["add", "80", "tcp"], "could not map TCP port 80: " + REFUSED +
      "the router does not let the LAN map ports below 1024; choose a port of 1024 or above")
DENIED = ("the router's rules deny this host (or this port) altogether: allow this host "
          "in the router's UPnP settings, or forward the port there by hand")
fails(["add", "8080", "tcp"], "could not map TCP port 8080: " + REFUSED + DENIED)
fails(["delete", "8080", "tcp"], "could not delete TCP port 8080: the gateway answered "
      "UPnP error 899")


def error_object(*args):
    """The tool's status, stdout and the JSON object on stderr (or None)."""
    code, out, err = tool("--json", *args)
    try:
        return code, out, json.loads(err)
    except ValueError:
        return code, out, None


for args, error in (
        (["add", "8080", "tcp"], {"code": 606, "name": "Action not authorized",
                                  "message": "could not map TCP port 8080: " + REFUSED + DENIED,
                                  "advice": DENIED}),
        (["delete", "8080", "tcp"], {"code": 899, "name": None, "advice": None,
                                     "message": "could not delete TCP port 8080: the "
                                                "gateway answered UPnP error 899"}),
        (["find", "8080", "tcp"], {"code": None, "name": None, "advice": None,
                                   "message": "the gateway has no mapping of TCP port 8080"})):
    code, out, shown = error_object(*args)
    check(f"--json {' '.join(args)}: the error as one object on stderr",
          code == 1 and out == "" and shown == {"error": error}, f"{code} {out!r} {shown}")
ctl("testgw", "stop")

# --- the progress indicator of a wait that ends ------------------------------
# With no gateway answering the search, the scriptable gateway's
# announcement ends the wait when it starts, a few seconds later.
with open(scenario, "w") as f:
    json.dump({"notify": True}, f)
reader, writer = pty.openpty()
# A bound well beyond the scripted gateway's start on a loaded machine.
process = subprocess.Popen([TOOL, "--timeout", "60", "gateway"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=writer, text=True)
os.close(writer)
# The gateway starts once the indicator has counted two seconds, however
# long this machine took to start the tool.
err = b""
deadline = time.monotonic() + LIMIT
while b"... 2 s" not in err and time.monotonic() < deadline:
    if select.select([reader], [], [], 0.2)[0]:
        err += os.read(reader, 4096)
ctl("testgw", "start", scenario)
out = process.communicate(timeout=LIMIT)[0]
while select.select([reader], [], [], 0.2)[0]:
    try:
        chunk = os.read(reader, 4096)
    except OSError:  # EIO: the tool has closed its side
        break
    if not chunk:
        break
    err += chunk
os.close(reader)
err = err.decode()
ERASE = "\r\x1b[K"
lines = [line for line in err.split(ERASE) if line]
check("the indicator counted while the gateway was silent",
      len(lines) >= 2 and all(re.fullmatch(
          rf"upnpclient: looking for the gateway from {re.escape(HOST_IP)}\.\.\. {i + 1} s",
          line) for i, line in enumerate(lines)), repr(err))
check("the indicator's line is gone when the wait ends, and the result follows",
      err.endswith(ERASE) and process.returncode == 0 and "control_url:" in out,
      f"{err!r} {process.returncode} {out!r}")
check("gateway: a model number that the description lacks is said so",
      text_fields(out).get("model_number") == "not given in the form this library reads",
      out)
ctl("testgw", "stop")

finish()
