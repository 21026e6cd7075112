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
import json
import os
import socket
import subprocess
import tempfile

from checks import check, finish
from lab_tool import ctl, tool
from lab_tunnel import (HERE, TUNNEL_HOST, TUNNEL_PEER, in_ns, listens_udp,
                        run, start_tunnel, wait_for)

LAB_DIR = os.environ["LAB_DIR"]
PREFIX = os.environ["LAB_NS_PREFIX"]
HOST_IP = os.environ["LAB_HOST_IP"]
# PCP's records of this lab's mappings stay in the lab.
os.environ["UPNPCLIENT_STATE_DIR"] = tempfile.mkdtemp(dir=os.environ["LAB_DIR"])
WAN_IP = os.environ["LAB_WAN_IP"]
SECOND_NS, SECOND_HOST, SECOND_ROUTER, SECOND_WAN = (
    PREFIX + "r2", "192.168.77.10", "192.168.77.1", "4.3.2.1")
# The port that the tunnel's server picks, whatever is asked.
ASSIGNED = 45678


def public(address):
    """The tool's object for a public external address."""
    return {"address": address, "kind": "public", "public": True}


def json_of(*args):
    code, out, err = tool("--json", *args)
    try:
        return code, json.loads(out), err
    except ValueError:
        return code, None, err


def answers_http(address, port):
    try:
        with socket.create_connection((address, port), timeout=1):
            return True
    except OSError:
        return False


def second_rules():
    return run("ip", "netns", "exec", SECOND_NS, "nft", "list", "chain", "inet",
               "filter", "prerouting_miniupnpd").stdout


def lab_rules():
    return ctl("gateway", "rules")


# --- a second LAN with its own router ----------------------------------------
def second_lan():
    run("ip", "netns", "add", SECOND_NS)
    run("ip", "link", "add", "sec0", "type", "veth", "peer", "name", "r2l",
        "netns", SECOND_NS)
    run("ip", "addr", "add", f"{SECOND_HOST}/24", "dev", "sec0")
    run("ip", "link", "set", "sec0", "up")
    for command in (["link", "set", "lo", "up"],
                    ["addr", "add", f"{SECOND_ROUTER}/24", "dev", "r2l"],
                    ["link", "set", "r2l", "up"],
                    ["link", "add", "r2w", "type", "veth", "peer", "name", "r2x"],
                    ["addr", "add", f"{SECOND_WAN}/24", "dev", "r2w"],
                    ["link", "set", "r2w", "up"], ["link", "set", "r2x", "up"]):
        in_ns(SECOND_NS, *command)
    run("ip", "netns", "exec", SECOND_NS, "nft", "-f",
        os.path.join(HERE, "..", "lab", "firewall.nft"))
    conf = os.path.join(LAB_DIR, "second.conf")
    with open(conf, "w") as f:
        f.write(f"""ext_ifname=r2w
listening_ip=r2l
http_port=5000
enable_natpmp=yes
secure_mode=no
uuid=6a1f0c3e-2b7d-4e59-8c14-0d9e3f5a7b21
friendly_name=UPC Lab second router
manufacturer_name=UPC Lab
model_name=UPC Lab Second Router
model_number=2.3.1-lab
lease_file={LAB_DIR}/second.leases
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 0-65535 192.168.77.0/24 0-65535
deny 0-65535 0.0.0.0/0 0-65535
""")
    log = open(os.path.join(LAB_DIR, "second.log"), "w")
    subprocess.Popen(["ip", "netns", "exec", SECOND_NS, "miniupnpd", "-f", conf, "-d",
                      "-P", os.path.join(LAB_DIR, "second.pid")],
                     stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    wait_for("the second router", lambda: answers_http(SECOND_ROUTER, 5000)
             and listens_udp(SECOND_NS, 5351))


second_lan()
# A second default route, by the second interface, as a second DHCP lease
# would add it: the kernel prefers the lab's.
run("ip", "route", "add", "default", "via", SECOND_ROUTER, "dev", "sec0", "metric", "200")

code, shown, err = json_of("external-ip")
check("default: external-ip is the lab gateway's, over UPnP",
      code == 0 and shown == {"external_ip": public(WAN_IP), "via": "UPnP"}, f"{code} {shown} {err!r}")
code, shown, err = json_of("--interface", "sec0", "external-ip")
check("--interface sec0: external-ip is the second router's",
      code == 0 and shown == {"external_ip": public(SECOND_WAN), "via": "UPnP"},
      f"{code} {shown} {err!r}")

code, added, err = json_of("--interface", "sec0", "add", "40100", "tcp")
check("--interface sec0: add maps on the second router, to this host's address there",
      code == 0 and added is not None and added.get("internal_client") == SECOND_HOST
      and "dport 40100 " in second_rules() and "dport 40100 " not in lab_rules(),
      f"{code} {added} {err!r}")
code, added, err = json_of("add", "40101", "tcp")
check("default: add maps on the lab gateway, as before",
      code == 0 and added is not None and added.get("internal_client") == HOST_IP
      and "dport 40101 " in lab_rules() and "dport 40101 " not in second_rules(),
      f"{code} {added} {err!r}")

code, shown, err = json_of("--interface", "sec0", "--protocol", "natpmp", "external-ip")
check("--interface sec0: NAT-PMP asks the second router",
      code == 0 and shown == {"external_ip": public(SECOND_WAN), "via": "NAT-PMP"},
      f"{code} {shown} {err!r}")

# The search ends once the router has answered; the bound is for a busy
# machine, where the router may answer later than the default 6 s.
code, report, err = json_of("--interface", "sec0", "--timeout", "60", "doctor")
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
code, shown, err = json_of("--interface", "sec0", "--gateway", SECOND_ROUTER,
                           "external-ip")
check("--interface and --gateway: the router named is the gateway",
      code == 0 and shown == {"external_ip": public(SECOND_WAN), "via": "UPnP"},
      f"{code} {shown} {err!r}")


# --- a tunnel with a NAT-PMP server at its far end ---------------------------
start_tunnel(ASSIGNED)
code, shown, err = json_of("--gateway", TUNNEL_PEER, "--protocol", "natpmp",
                           "external-ip")
check("tunnel, --gateway: NAT-PMP at the peer answers",
      code == 0 and shown == {"external_ip": public("1.2.3.4"), "via": "NAT-PMP"},
      f"{code} {shown} {err!r}")
code, added, err = json_of("--protocol", "natpmp", "add-random", "40200", "udp")
check("tunnel, automatic: the peer found from the route; the port it picked, said so",
      code == 0 and added is not None and added.get("internal_client") == TUNNEL_HOST
      and added.get("external_port") == ASSIGNED and added.get("lease") == 60
      and added.get("reason") == "the gateway's NAT-PMP server assigned it instead "
      "of port 40200", f"{code} {added} {err!r}")
code, added, err = json_of("--gateway", TUNNEL_PEER, "--timeout", "2", "add-random",
                           "40201", "udp")
check("tunnel, --gateway in auto mode: no UPnP there, NAT-PMP maps",
      code == 0 and added is not None and added.get("via") == "NAT-PMP"
      and added.get("external_port") == ASSIGNED, f"{code} {added} {err!r}")
code, report, err = json_of("--gateway", TUNNEL_PEER, "--timeout", "2", "doctor")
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
