#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""upnpclient -6: IPv6 pinholes through the router's firewall, measured by a
real TCP connection from the WAN peer to a listener on the host. Against
miniupnpd (IGDv2): add lets it in, delete and the lease's end shut it out
again, keep holds it across a router restart, and a request that would leave
from another address than the pinhole's is not sent. Against the scripted
gateway: a router that lets no device open pinholes, and one that answers
606, in words.

    tests/lab/lab.sh run --ipv6 tests/cli/lab_pinhole_test.py UPNPCLIENT
"""
import json
import os
import signal
import subprocess
import threading
import time

from checks import check, finish
from lab_env import LAN_IF
from lab_ipv6 import (BOUND, GATEWAY_IP6, HOST_IP6, opened, pinhole_rules,
                      scratch_with_state)
from lab_tool import TOOL, ctl, json_out, tool
from lab_wan import Listener, connects_from_wan, reached

scratch = scratch_with_state()


def wait_until(condition, bound=BOUND):
    deadline = time.monotonic() + bound
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


# --- miniupnpd --------------------------------------------------------------

# add: the WAN peer gets in.
listener = Listener(8080)
check("without a pinhole the WAN peer does not get in",
      not connects_from_wan(8080))
code, added, err = json_out("-6", "add", "8080", "tcp")
check("-6 add 8080 tcp -> 0, the host's global address, the router's ID",
      code == 0 and added is not None and added["internal_client"] == HOST_IP6
      and added["protocol"] == "TCP" and added["port"] == 8080
      and isinstance(added["unique_id"], int) and added["lease"] == 3600
      and added["via"] == "UPnP",
      f"status {code}, {added}, stderr {err!r}")
check("the router holds a rule for the host's address and port 8080",
      opened(8080, HOST_IP6), pinhole_rules())
check("a connection from the WAN peer reaches the listener",
      reached(listener, 8080), str(listener.peers))
code, listed, err = json_out("-6", "list")
check("-6 list names the pinhole, open",
      code == 0 and listed is not None and
      [(p["protocol"], p["port"], p["internal_client"]) for p in
       listed["pinholes"]] == [("TCP", 8080, HOST_IP6)] and
      listed["pinholes"][0]["state"] in ("open", "open, traffic seen"),
      f"status {code}, {listed}, stderr {err!r}")

# delete: shut out again.
code, out, err = tool("-6", "delete", "8080", "tcp")
check("-6 delete 8080 tcp -> 0", code == 0 and "deleted:         yes" in out,
      f"status {code}, {out!r}, {err!r}")
check("the router's rule is gone", not opened(8080), pinhole_rules())
check("after delete the WAN peer does not get in", not connects_from_wan(8080))
code, out, err = tool("-6", "delete", "8080", "tcp")
check("a second delete finds no record and sends nothing",
      code == 1 and "no record of the IPv6 pinhole of TCP port 8080" in err, err)

# The lease's end without keep.
code, out, err = tool("-6", "add", "8080", "tcp", "--lease", "4")
check("-6 add --lease 4 -> 0", code == 0, err)
check("the short pinhole lets the WAN peer in", reached(listener, 8080))
check("the router drops the rule when the lease ends",
      wait_until(lambda: not opened(8080)), pinhole_rules())
check("after the lease the WAN peer does not get in",
      not connects_from_wan(8080))

# keep: renewed, put back after a router restart, closed at SIGTERM.
keeper = subprocess.Popen([TOOL, "--json", "-6", "keep", "8080", "tcp",
                           "--interval", "2", "--lease", "20"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
events = []


def read_events():
    for line in keeper.stdout:
        events.append(json.loads(line))


reader = threading.Thread(target=read_events, daemon=True)
reader.start()


def seen(name):
    return any(e["event"] == name for e in events)


check("keep opens the pinhole for the host's address, with the router's ID",
      wait_until(lambda: seen("opened")) and
      any(e["event"] == "opened" and e["internal_client"] == HOST_IP6
          and isinstance(e["unique_id"], int) and e["via"] == "UPnP"
          and e["port"] == 8080 for e in events), str(events))
check("keep renews it", wait_until(lambda: seen("renewed")), str(events))
# Checked before the start: once the router is up again, keep may put the
# pinhole back at any moment.
ctl("gateway", "stop")
check("the stopped router holds no pinhole", not opened(8080))
ctl("gateway", "start")
check("keep puts the pinhole back after the restart",
      wait_until(lambda: seen("restored") and opened(8080)), str(events))
check("through the restored pinhole the WAN peer gets in",
      reached(listener, 8080))
# The restarted router numbers its pinholes from the start again: the
# record that delete and list read holds the identifier of the new one.
restored = [e for e in events if e["event"] == "restored"][-1]
code, listed, err = json_out("-6", "list")
check("-6 list during keep names the restored pinhole's identifier",
      code == 0 and listed is not None and
      [row["unique_id"] for row in listed["pinholes"]] ==
      [restored["unique_id"]], f"status {code}, {listed}, {restored}, {err!r}")
keeper.send_signal(signal.SIGTERM)
status = keeper.wait(timeout=BOUND)
reader.join(timeout=BOUND)
check("keep closes the pinhole at SIGTERM and ends with 0",
      status == 0 and events and events[-1]["event"] == "deleted"
      and not opened(8080), f"status {status}, {events[-1:]}")
check("after keep the WAN peer does not get in", not connects_from_wan(8080))

# A request that would leave from another address than the pinhole's: the
# kernel is told to send to the router from a second, deprecated address
# (as it would from a privacy address), which no pinhole is chosen for.
OTHER_IP6 = HOST_IP6[:-2] + "11"
subprocess.run(["ip", "addr", "add", f"{OTHER_IP6}/64", "dev", LAN_IF, "nodad",
                "preferred_lft", "0"], check=True)
subprocess.run(["ip", "route", "add", f"{GATEWAY_IP6}/128", "dev", LAN_IF,
                "src", OTHER_IP6], check=True)
code, out, err = tool("-6", "add", "8080", "tcp")
check("a pinhole request that would leave from another address is not sent",
      code == 1 and out == "" and
      f"nothing was sent: this host would send it from {OTHER_IP6}, not from "
      f"{HOST_IP6}" in err and not opened(8080), f"status {code}, {err!r}")
subprocess.run(["ip", "route", "del", f"{GATEWAY_IP6}/128"], check=True)
subprocess.run(["ip", "addr", "del", f"{OTHER_IP6}/64", "dev", LAN_IF],
               check=True)

# --- the scripted gateway ---------------------------------------------------

DESCRIPTION = (
    '<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0">'
    "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:2"
    "</deviceType><manufacturer>Lab</manufacturer><modelName>Firewall"
    "</modelName><modelNumber>1</modelNumber><serviceList><service>"
    "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</serviceType>"
    "<controlURL>/ctl/IPConn</controlURL></service><service><serviceType>"
    "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1</serviceType>"
    "<controlURL>/ctl/IP6FCtl</controlURL></service></serviceList></device>"
    "</root>")


def scripted(actions):
    path = os.path.join(scratch, "scenario.json")
    with open(path, "w") as f:
        json.dump({"description": DESCRIPTION, "actions": actions}, f)
    ctl("testgw", "start", path)


def sent(action):
    return [json.loads(l) for l in ctl("testgw", "requests").splitlines()
            if json.loads(l)["action"] == action]


NO_PINHOLES = ("the router lets no device open inbound pinholes: enable it "
               "for this device in its settings")
scripted({"GetFirewallStatus": {"response": [["FirewallEnabled", "1"],
                                             ["InboundPinholeAllowed", "0"]]}})
code, out, err = tool("-6", "add", "8080", "tcp")
check("inbound pinholes off: add fails in words, sends no AddPinhole",
      code == 1 and err == "upnpclient: could not open the IPv6 pinhole of "
      f"TCP port 8080: {NO_PINHOLES}\n" and not sent("AddPinhole"),
      f"status {code}, {err!r}")
code, out, err = tool("doctor")
check("doctor says so in words",
      "IPv6 firewall" in out and NO_PINHOLES in out, out + err)

scripted({"GetFirewallStatus": {"response": [["FirewallEnabled", "1"],
                                             ["InboundPinholeAllowed", "1"]]},
          "AddPinhole": {"fault": 606}})
code, out, err = tool("-6", "add", "8080", "tcp")
adds = sent("AddPinhole")
ADVICE_606 = ("the router refused the request as not from the pinhole's "
              f"address, although it left from {HOST_IP6}")
check("a 606 is explained, with the address the request left from",
      code == 1 and f"UPnP error 606 (Action not authorized): {ADVICE_606}"
      in err and len(adds) == 1 and
      dict(adds[0]["args"])["InternalClient"] == HOST_IP6
      and adds[0]["path"] == "/ctl/IP6FCtl", f"status {code}, {err!r}, {adds}")
code, out, err = tool("--json", "-6", "add", "8080", "tcp")
try:
    error = json.loads(err)["error"]
except (ValueError, KeyError, TypeError):
    error = None
check("under --json the 606 is an error object with its code, name and advice",
      code == 1 and out == "" and error is not None and
      (error["code"], error["name"], error["advice"]) ==
      (606, "Action not authorized", ADVICE_606), f"status {code}, {err!r}")

finish()
