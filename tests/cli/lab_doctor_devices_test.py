#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""doctor on devices that the library ignores, in the lab with the gateway
silent: a UPnP router on a second interface of the host (heard because the
SSDP route leaves by that interface) is told apart from one on this network,
a location with a userinfo ("http://GATEWAY:5000@other/...") is named as
one that is not fetched, with no word of the gateway's address, and a
gateway that offers only TR-064 is said to.

    tests/lab/lab.sh run --igd1 tests/cli/lab_doctor_devices_test.py UPNPCLIENT
"""
import json
import os
import subprocess

from checks import check, finish
from lab_env import GATEWAY_IP, LAB_DIR
from lab_second_router import (SECOND_HOST, SECOND_IF, SECOND_NS, SECOND_ROUTER,
                               answers_http, second_link)
from lab_tool import LAB_CTL, LIMIT, TOOL
from lab_tunnel import HERE, run, wait_for

TESTGW = os.path.join(HERE, "..", "lab", "testgw.py")
SILENT = (f"the default gateway {GATEWAY_IP} does not answer the search for a WAN "
          "connection service: enable UPnP (IGD) on it; the devices that answered are "
          "ignored, since only the default gateway's mappings reach this host: ")


def doctor(*args):
    """doctor --json: its status, the report, and the message of the error
    object on stderr, as text output gives it."""
    result = run(TOOL, "--json", *args, "doctor", check_status=False)
    try:
        message = "upnpclient: " + json.loads(result.stderr)["error"]["message"] + "\n"
    except (ValueError, KeyError, TypeError):
        message = result.stderr
    try:
        return result.returncode, json.loads(result.stdout), message
    except ValueError:
        return result.returncode, {}, message


def doctor_against(name, scenario):
    """doctor against the scriptable gateway with this scenario."""
    path = os.path.join(LAB_DIR, name)
    with open(path, "w") as f:
        json.dump(scenario, f)
    run(LAB_CTL, "testgw", "start", path)
    code, report, err = doctor()
    print(err, end="")
    return code, report, err


# --- a UPnP router on a second interface ------------------------------------
run(LAB_CTL, "rogue", "stop")
run(LAB_CTL, "gateway", "stop")
router = None
try:
    second_link()
    scenario = os.path.join(LAB_DIR, "other.json")
    with open(scenario, "w") as f:
        json.dump({}, f)
    router = subprocess.Popen(
        ["ip", "netns", "exec", SECOND_NS, "python3", "-u", TESTGW, "--addr", SECOND_ROUTER,
         "--port", "5000", "--scenario", scenario,
         "--requests", os.path.join(LAB_DIR, "other-requests.jsonl")],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The router serves once it accepts a connection; a loaded machine may
    # take a while to start it.
    wait_for("the second LAN's router", lambda: answers_http(SECOND_ROUTER, 5000), LIMIT)
    # The search leaves by the second interface, as it does where that
    # interface holds the route of the SSDP group.
    run("ip", "route", "add", "239.255.255.250/32", "dev", SECOND_IF)
    code, report, err = doctor("--host-ip", SECOND_HOST)
    interface = f"{SECOND_IF}, {SECOND_HOST}"
    hint = (SILENT + f"the UPnP router at {SECOND_ROUTER} is on another interface "
            f"({interface}), not the default route's; to use it, route this host's "
            "default route through it")
    print(err, end="")
    check("doctor: a router on another interface is named as such, not as double NAT",
          code == 1 and err == f"upnpclient: discovery failed: {hint}\n"
          and "double NAT" not in err, f"{code} {err!r}")
    check("doctor --json: its verdict and interface",
          [(d["address"], d["verdict"], d.get("other_interface"))
           for d in report.get("devices", [])]
          == [(SECOND_ROUTER, "not-default-gateway", interface)], report)
finally:
    run("ip", "route", "del", "239.255.255.250/32", check_status=False)
    if router is not None:
        router.terminate()
        router.wait(timeout=10)
    run("ip", "netns", "del", SECOND_NS, check_status=False)

# --- the gateway's address in front of an "@" --------------------------------
code, report, err = doctor_against("userinfo.json",
                                   {"desc_path": "@10.231.77.9/rootDesc.xml"})
location = f"http://{GATEWAY_IP}:5000@10.231.77.9/rootDesc.xml"
check("doctor: a location with a userinfo is not fetched, and said so",
      code == 1 and err == f"upnpclient: discovery failed: {SILENT}{location} is a "
      "location of a form this library does not fetch\n", f"{code} {err!r}")
check("doctor --json: the location refused, the host a URL parser sees",
      [(d["location"], d["address"], d["verdict"]) for d in report.get("devices", [])]
      == [(location, "10.231.77.9", "location-refused")], report)
# The lab's own start-up check asks for "/" only.
log = run(LAB_CTL, "testgw", "log").stdout
check("the refused location was never fetched",
      not any('"GET ' in line and "rootDesc.xml" in line for line in log.splitlines()),
      log)
run(LAB_CTL, "testgw", "stop")

# --- a gateway that offers only TR-064 ----------------------------------------
code, report, err = doctor_against(
    "tr064.json", {"st": ["urn:dslforum-org:device:InternetGatewayDevice:1",
                          "urn:dslforum-org:service:DeviceInfo:1"],
                   "desc_path": "/tr64desc.xml"})
location = f"http://{GATEWAY_IP}:5000/tr64desc.xml"
check("doctor: a gateway that offers only TR-064 is said to, not to be silent",
      code == 1 and err == f"upnpclient: discovery failed: the default gateway "
      f"{GATEWAY_IP} offers only TR-064 (urn:dslforum-org:) services, which this "
      "tool does not speak: enable UPnP (IGD) on it, where it has that setting, or "
      "map the ports in its own settings\n", f"{code} {err!r}")
check("doctor --json: its location with the verdict tr-064",
      [(d["location"], d["verdict"]) for d in report.get("devices", [])]
      == [(location, "tr-064")], report)
searches = run(LAB_CTL, "testgw", "searches").stdout
check("nothing of the TR-064 gateway was fetched",
      "tr64desc" not in searches, searches)
run(LAB_CTL, "testgw", "stop")

finish()
