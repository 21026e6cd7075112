#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The tool on another way to a router than the default route's.

A second LAN on the host (interface sec0, 192.168.77.10/24) with a second
miniupnpd (UPnP, NAT-PMP and PCP; WAN 4.3.2.1) at 192.168.77.1: --interface
maps there, --gateway too where that interface's route names no gateway,
and without either the tool still maps on the lab's gateway.

A tunnel-like link (lab_tunnel.py) with the scripted NAT-PMP server at
the peer, which picks the port and grants 60 s: --gateway maps, and so
does the automatic lookup of the peer.

    tests/lab/lab.sh run --pcp tests/cli/lab_route_test.py UPNPCLIENT
"""
import os
import tempfile

from checks import check, finish
from lab_env import HOST_IP, LAB_DIR, WAN_IP
from lab_second_router import (SECOND_HOST, SECOND_ROUTER, SECOND_WAN,
                               second_lan, second_rules)
from lab_tool import ctl, json_out, tool
from lab_tunnel import TUNNEL_HOST, TUNNEL_PEER, run, start_tunnel

# PCP's records of this lab's mappings stay in the lab.
os.environ["UPNPCLIENT_STATE_DIR"] = tempfile.mkdtemp(dir=LAB_DIR)
# The port that the tunnel's server picks, whatever is asked.
ASSIGNED = 45678


def public(address):
    """The tool's object for a public external address."""
    return {"address": address, "kind": "public", "public": True}


def lab_rules():
    return ctl("gateway", "rules")


second_lan()
# A second default route, by the second interface, as a second DHCP lease
# would add it: the kernel prefers the lab's.
run("ip", "route", "add", "default", "via", SECOND_ROUTER, "dev", "sec0", "metric", "200")

code, shown, err = json_out("external-ip")
check("default: external-ip is the lab gateway's, over UPnP",
      code == 0 and shown == {"external_ip": public(WAN_IP), "via": "UPnP"}, f"{code} {shown} {err!r}")
code, shown, err = json_out("--interface", "sec0", "external-ip")
check("--interface sec0: external-ip is the second router's",
      code == 0 and shown == {"external_ip": public(SECOND_WAN), "via": "UPnP"},
      f"{code} {shown} {err!r}")

code, added, err = json_out("--interface", "sec0", "add", "40100", "tcp")
check("--interface sec0: add maps on the second router, to this host's address there",
      code == 0 and added is not None and added.get("internal_client") == SECOND_HOST
      and "dport 40100 " in second_rules() and "dport 40100 " not in lab_rules(),
      f"{code} {added} {err!r}")
code, added, err = json_out("add", "40101", "tcp")
check("default: add maps on the lab gateway, as before",
      code == 0 and added is not None and added.get("internal_client") == HOST_IP
      and "dport 40101 " in lab_rules() and "dport 40101 " not in second_rules(),
      f"{code} {added} {err!r}")

code, shown, err = json_out("--interface", "sec0", "--protocol", "natpmp", "external-ip")
check("--interface sec0: NAT-PMP asks the second router",
      code == 0 and shown == {"external_ip": public(SECOND_WAN), "via": "NAT-PMP"},
      f"{code} {shown} {err!r}")

# The search ends once the router has answered; the bound is for a busy
# machine, where the router may answer later than the default 6 s.
code, report, err = json_out("--interface", "sec0", "--timeout", "60", "doctor")
check("doctor --interface sec0: the route used, and why; the router usable",
      code == 0 and report is not None and report.get("usable") is True
      and report.get("route") == {"interface": "sec0", "local_ip": SECOND_HOST,
                                  "gateway": SECOND_ROUTER, "peer": None,
                                  "table": 254, "chosen_by": "--interface sec0"},
      f"{code} {report and report.get('route')} {err!r}")

# Without a default route by sec0 the interface names no router: the tool
# says so, and --gateway names it.
run("ip", "route", "del", "default", "via", SECOND_ROUTER, "dev", "sec0")
code, out, err = tool("--interface", "sec0", "external-ip")
check("--interface without a router on its route: refused, --gateway advised",
      code == 1 and out == "" and err == "upnpclient: the route by sec0 has no gateway "
      "and no point-to-point peer: give the router's address with --gateway ADDRESS\n",
      f"{code} {out!r} {err!r}")
code, shown, err = json_out("--interface", "sec0", "--gateway", SECOND_ROUTER,
                           "external-ip")
check("--interface and --gateway: the router named is the gateway",
      code == 0 and shown == {"external_ip": public(SECOND_WAN), "via": "UPnP"},
      f"{code} {shown} {err!r}")


# --- a tunnel with a NAT-PMP server at its far end ---------------------------
start_tunnel(ASSIGNED)
code, shown, err = json_out("--gateway", TUNNEL_PEER, "--protocol", "natpmp",
                           "external-ip")
check("tunnel, --gateway: NAT-PMP at the peer answers",
      code == 0 and shown == {"external_ip": public("1.2.3.4"), "via": "NAT-PMP"},
      f"{code} {shown} {err!r}")
code, added, err = json_out("--protocol", "natpmp", "add-random", "40200", "udp")
check("tunnel, automatic: the peer found from the route; the port it picked, said so",
      code == 0 and added is not None and added.get("internal_client") == TUNNEL_HOST
      and added.get("external_port") == ASSIGNED and added.get("lease") == 60
      and added.get("reason") == "the gateway's NAT-PMP server assigned it instead "
      "of port 40200", f"{code} {added} {err!r}")
code, added, err = json_out("--gateway", TUNNEL_PEER, "--timeout", "2", "add-random",
                           "40201", "udp")
check("tunnel, --gateway in auto mode: no UPnP there, NAT-PMP maps",
      code == 0 and added is not None and added.get("via") == "NAT-PMP"
      and added.get("external_port") == ASSIGNED, f"{code} {added} {err!r}")
code, report, err = json_out("--gateway", TUNNEL_PEER, "--timeout", "2", "doctor")
check("doctor --gateway: the tunnel's route, and NAT-PMP at its peer",
      report is not None and report.get("route") == {
          "interface": "tun0", "local_ip": TUNNEL_HOST, "gateway": None,
          "peer": TUNNEL_PEER, "table": 254, "chosen_by": f"--gateway {TUNNEL_PEER}"}
      and report.get("protocols", {}).get("natpmp", {}).get("answers") is True,
      f"{code} {report} {err!r}")
code, out, err = tool("--timeout", "2", "doctor")
check("doctor: the kernel's route to the internet is the tunnel's table",
      f"route: dev tun0 from {TUNNEL_HOST}, no gateway, peer {TUNNEL_PEER}, table "
      "51820 (the kernel's route to the internet)" in out, f"{code} {out!r} {err!r}")
finish()
