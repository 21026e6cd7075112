#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""add with a lease, and add --replace, against gateways that keep leases the
way routers do: the scriptable gateway's table with each quirk (only
permanent leases, 402 on any lease, a clamp to a day, a silent drop at half
the lease, and plain expiry), and miniupnpd with a short lease. For each, the
lease that holds on the gateway at the end, and what the tool says of it.

    tests/lab/lab.sh run --igd1 tests/cli/lab_lease_test.py UPNPCLIENT
"""
import json
import os
import tempfile
import time
import urllib.request

from checks import check, finish
from lab_tool import ctl, fails, text_fields, tool

HOST_IP = os.environ["LAB_HOST_IP"]
PEER_IP = os.environ["LAB_PEER_IP"]
GATEWAY_IP = os.environ["LAB_GATEWAY_IP"]
PERMANENT_WARNING = ("; the mapping holds without a time limit, delete it when "
                     "it is no longer needed")


def add(*args):
    """add --json ARGS: (status, the JSON document or None, stderr, with a
    warning's JSON object as its message alone)."""
    code, out, err = tool("--json", "add", *args)
    try:
        err = json.loads(err)["warning"]["message"] if err else err
    except (ValueError, KeyError, TypeError):
        pass
    try:
        return code, json.loads(out), err
    except ValueError:
        return code, None, err


scratch = tempfile.mkdtemp(dir=os.environ["LAB_DIR"])


def scripted(table):
    """The scriptable gateway, with a table of its own and these quirks."""
    path = os.path.join(scratch, "scenario.json")
    with open(path, "w") as f:
        json.dump({"table": table}, f)
    ctl("testgw", "start", path)


def held():
    """The scriptable gateway's table as it holds it now, by external port."""
    with urllib.request.urlopen(f"http://{GATEWAY_IP}:5000/table", timeout=10) as r:
        return {e["external_port"]: e for e in json.load(r)}


def adds_sent():
    """The NewLeaseDuration of each AddPortMapping the gateway got, in order."""
    leases = []
    for line in ctl("testgw", "requests").splitlines():
        request = json.loads(line)
        if request["action"] == "AddPortMapping":
            leases.append(dict(request["args"])["NewLeaseDuration"])
    return leases


def actions_sent():
    return [json.loads(line)["action"] for line in ctl("testgw", "requests").splitlines()]


def lease_of(shown):
    """The tool's lease fields of an add, but the seconds granted."""
    keys = ("lease_holds", "lease_requested", "lease_fallback", "replaced")
    return {k: shown[k] for k in keys if shown and shown.get(k) is not None}


def granted(shown, seconds):
    """Whether the tool shows a lease of about these seconds: the gateway
    reports what is left of it, and a loaded machine may take a while
    between the add and the read-back."""
    return shown is not None and shown.get("lease") is not None \
        and seconds - 3 < shown["lease"] <= seconds


def wait_until(condition, seconds):
    end = time.monotonic() + seconds
    while not condition() and time.monotonic() < end:
        time.sleep(0.2)
    return condition()


# --- only permanent leases (725) -----------------------------------------
scripted({"permanent_only": True})
code, shown, err = add("41000", "tcp", "--lease", "3600")
check("725: asked again without a lease, and the tool says that it holds so",
      code == 0 and granted(shown, 0) and lease_of(shown) == {
          "lease_holds": "permanent", "lease_requested": 3600, "lease_fallback": 725},
      (code, shown, err))
check("725: a warning names the refusal",
      err == "the gateway refused a lease of 3600 s with UPnP error 725 "
      "(OnlyPermanentLeasesSupported)" + PERMANENT_WARNING, err)
check("725: the lease asked for, then none", adds_sent() == ["3600", "0"], adds_sent())
entry = held().get(41000)
check("725: the gateway holds the mapping without a limit",
      entry is not None and entry["lease"] == 0 and entry["left"] is None
      and entry["internal_client"] == HOST_IP, entry)

# --- 402 on any lease ----------------------------------------------------
scripted({"refuse_leases": True})
code, shown, err = add("41001", "udp", "--lease", "7200")
check("402: asked again without a lease once the entry is known absent",
      code == 0 and granted(shown, 0) and lease_of(shown) == {
          "lease_holds": "permanent", "lease_requested": 7200, "lease_fallback": 402},
      (code, shown, err))
check("402: the warning", err.startswith(
    "the gateway refused a lease of 7200 s with UPnP error 402 (Invalid Args)"), err)
check("402: the entry is looked up before lease 0 is asked",
      actions_sent() == ["GetSpecificPortMappingEntry", "AddPortMapping",
                         "GetSpecificPortMappingEntry", "AddPortMapping",
                         "GetSpecificPortMappingEntry"], actions_sent())
# Now this host's mapping stands: a renewal with a lease that draws 402 is
# not turned into a permanent one over it.
fails(["add", "41001", "udp", "--replace", "--lease", "7200"],
      "could not map UDP port 41001: the gateway answered UPnP error 402 (Invalid Args): "
      "the gateway refused the arguments; some take only an internal port equal to the "
      "external one")
entry = held().get(41001)
check("402: the mapping holds without a limit, as the tool said",
      entry is not None and entry["lease"] == 0, entry)

# --- a clamp to a day ----------------------------------------------------
scripted({"max_lease": 86400})
code, shown, err = add("41002", "tcp", "--lease", "604800")
check("clamp: a shorter lease is taken at the gateway's word, without a retry",
      code == 0 and err == "" and granted(shown, 86400) and lease_of(shown) == {
          "lease_holds": "limited", "lease_requested": 604800},
      (code, shown, err))
check("clamp: one add, with the lease asked for", adds_sent() == ["604800"], adds_sent())
code, shown, err = add("41012", "tcp")
check("clamp: without --lease, the gateway's choice is shown",
      code == 0 and err == "" and granted(shown, 86400) and lease_of(shown) == {
          "lease_holds": "limited", "lease_requested": 0},
      (code, shown, err))
table = held()
check("clamp: the gateway holds both for a day",
      all(table.get(port, {}).get("lease") == 86400 for port in (41002, 41012)), table)

# --- a silent drop at half the lease -------------------------------------
scripted({"drop_at_half": True})
code, shown, err = add("41003", "tcp", "--lease", "8")
check("drop: the lease that was granted",
      code == 0 and granted(shown, 8) and lease_of(shown) == {
          "lease_holds": "limited", "lease_requested": 8}, (code, shown, err))
check("drop: gone from the gateway after half its lease, unannounced",
      wait_until(lambda: 41003 not in held(), 8), held())
fails(["find", "41003", "tcp"], "the gateway has no mapping of TCP port 41003")
code, shown, err = add("41003", "tcp", "--replace", "--lease", "60")
check("drop: --replace maps the port anew and says it was not there",
      code == 0 and granted(shown, 60) and lease_of(shown) == {
          "lease_holds": "limited", "lease_requested": 60, "replaced": False},
      (code, shown, err))
check("drop: the new mapping holds its lease", held().get(41003, {}).get("lease") == 60, held())

# --- expiry, and --replace -----------------------------------------------
scripted({"mappings": [{"port": 41005, "protocol": "TCP", "client": PEER_IP,
                        "internal_port": 5005}]})
code, shown, err = add("41004", "tcp", "--lease", "8")
check("expiry: a lease of eight seconds",
      code == 0 and err == "" and granted(shown, 8) and shown["lease_holds"] == "limited",
      (code, shown, err))
fails(["add", "41004", "tcp"], "TCP port 41004 is already mapped to this host; nothing "
      "was sent; to renew it, or point it at another INTERNAL_PORT, add it with --replace")
check("expiry: still held before the lease runs out", 41004 in held(), held())
check("expiry: gone once the lease runs out", wait_until(lambda: 41004 not in held(), 10), held())
code, shown, err = add("41004", "tcp", "--lease", "60")
check("expiry: the port is free again", code == 0 and granted(shown, 60), (code, shown, err))
code, shown, err = add("41004", "tcp", "8004", "--replace", "--lease", "120")
check("replace: this host's mapping, another internal port, a new lease",
      code == 0 and shown["internal_port"] == 8004 and granted(shown, 120) and lease_of(shown)
      == {"lease_holds": "limited", "lease_requested": 120, "replaced": True},
      (code, shown, err))
entry = held().get(41004)
check("replace: the gateway holds the new one in place of the old",
      entry is not None and entry["internal_port"] == 8004 and entry["lease"] == 120
      and entry["description"] == "upnpclient:8004", entry)
ctl("testgw", "stop")
scripted({"mappings": [{"port": 41005, "protocol": "TCP", "client": PEER_IP,
                        "internal_port": 5005}]})
fails(["add", "41005", "tcp", "--replace"],
      "TCP port 41005 is mapped to another device; nothing was sent")
check("replace: nothing but the look-up for another device's port",
      actions_sent() == ["GetSpecificPortMappingEntry"], actions_sent())
check("replace: the other device's mapping stands",
      held().get(41005, {}).get("internal_client") == PEER_IP, held())
ctl("testgw", "stop")

# --- a mapping that does not read back ----------------------------------
path = os.path.join(scratch, "unread.json")
with open(path, "w") as f:
    json.dump({"table": {}, "actions": {"GetSpecificPortMappingEntry": [
        {"fault": 714}, {"fault": 501}]}}, f)
ctl("testgw", "start", path)
code, shown, err = add("41006", "tcp", "--lease", "60")
check("unread: added, and the tool says that the lease is not known",
      code == 0 and err == "" and shown["lease"] is None and lease_of(shown) == {
          "lease_holds": "unknown", "lease_requested": 60}, (code, shown, err))
check("unread: the gateway holds the lease asked for",
      held().get(41006, {}).get("lease") == 60, held())
ctl("testgw", "stop")

# --- miniupnpd, with a short lease ---------------------------------------
ctl("gateway", "start", "igd1")
code, shown, err = add("41010", "tcp", "--lease", "4")
check("miniupnpd: the lease read back is what is left of the one asked for",
      code == 0 and err == "" and shown is not None and 1 <= shown["lease"] <= 4
      and shown["lease_holds"] == "limited" and shown["lease_requested"] == 4,
      (code, shown, err))
check("miniupnpd: the mapping runs out by itself",
      wait_until(lambda: tool("find", "41010", "tcp")[0] == 1, 10))
fails(["find", "41010", "tcp"], "the gateway has no mapping of TCP port 41010")

code, out, err = tool("add", "41011", "udp", "--lease", "120")
fields = text_fields(out)
check("miniupnpd: the text output names the lease and which holds",
      code == 0 and err == "" and 110 < int(fields.get("lease", 0)) <= 120
      and fields.get("lease_holds") == "limited" and fields.get("lease_requested") == "120"
      and "lease_fallback" not in fields, (code, out, err))
code, shown, err = add("41011", "udp", "9011", "--replace", "--lease", "60")
check("miniupnpd: --replace renews this host's mapping with another internal port",
      code == 0 and shown["internal_port"] == 9011 and 50 < shown["lease"] <= 60
      and shown["replaced"] is True, (code, shown, err))
found = json.loads(tool("--json", "find", "41011", "udp")[1] or "null")
check("miniupnpd: the gateway holds the replaced mapping",
      found is not None and found["internal_port"] == 9011 and 50 < found["lease"] <= 60, found)
code, _, _ = tool("delete", "41011", "udp")
check("miniupnpd: deleted at the end", code == 0)

finish()
