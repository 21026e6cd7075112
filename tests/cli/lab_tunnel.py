# SPDX-License-Identifier: BSD-3-Clause
"""What the route labs share: commands in the lab's namespaces, waits with a
generous bound, and a tunnel-like link as a VPN's tools set it up (tun0 on
the host, "10.2.0.2 peer 10.2.0.1", the default route in table 51820
without a gateway, "not fwmark 51820 table 51820", "table main
suppress_prefixlength 0") with the scripted NAT-PMP server at the peer,
granting 60 s on a port of its own choice."""
import json
import os
import subprocess
import sys
import time

from lab_tool import LIMIT

HERE = os.path.dirname(os.path.abspath(__file__))
LAB_DIR = os.environ["LAB_DIR"]
VPN_NS = os.environ["LAB_NS_PREFIX"] + "vpn"
TUNNEL_HOST, TUNNEL_PEER = "10.2.0.2", "10.2.0.1"
# What VPN servers grant.
GRANT_SECONDS = 60
REQUESTS = os.path.join(LAB_DIR, "vpn-requests.jsonl")


def run(*args, check_status=True):
    return subprocess.run(args, capture_output=True, text=True, timeout=LIMIT,
                          check=check_status, stdin=subprocess.DEVNULL)


def in_ns(ns, *args):
    return run("ip", "-n", ns, *args)


def wait_for(what, ready, seconds=30):
    """Until ready() holds, with a generous bound for a busy machine."""
    deadline = time.monotonic() + seconds
    while not ready():
        if time.monotonic() > deadline:
            sys.exit(f"{what} is not ready after {seconds} s")
        time.sleep(0.1)


def listens_udp(ns, port):
    return bool(run("ip", "netns", "exec", ns, "ss", "-Hlun",
                    f"sport = :{port}").stdout.strip())


def start_tunnel(assigned_port):
    run("ip", "netns", "add", VPN_NS)
    run("ip", "link", "add", "tun0", "type", "veth", "peer", "name", "vpn0",
        "netns", VPN_NS)
    run("ip", "addr", "add", TUNNEL_HOST, "peer", TUNNEL_PEER, "dev", "tun0")
    run("ip", "link", "set", "tun0", "up")
    # The server ignores NAT-PMP from outside its interface's subnet.
    for command in (["link", "set", "lo", "up"],
                    ["addr", "add", f"{TUNNEL_PEER}/24", "dev", "vpn0"],
                    ["addr", "add", "10.2.0.3/24", "dev", "vpn0"],
                    ["link", "set", "vpn0", "up"]):
        in_ns(VPN_NS, *command)
    run("ip", "route", "add", "default", "dev", "tun0", "table", "51820")
    run("ip", "rule", "add", "not", "fwmark", "51820", "table", "51820")
    run("ip", "rule", "add", "table", "main", "suppress_prefixlength", "0")
    scenario = os.path.join(LAB_DIR, "vpn.json")
    with open(scenario, "w") as f:
        json.dump({"natpmp_only": True, "assigned_port": assigned_port,
                   "map_lifetime": GRANT_SECONDS}, f)
    log = open(os.path.join(LAB_DIR, "vpn.log"), "w")
    subprocess.Popen(["ip", "netns", "exec", VPN_NS, "python3", "-u",
                      os.path.join(HERE, "..", "lab", "pcpgw.py"), "--addr", TUNNEL_PEER,
                      "--other-addr", "10.2.0.3", "--scenario", scenario,
                      "--requests", REQUESTS],
                     stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    wait_for("the tunnel's server", lambda: listens_udp(VPN_NS, 5351))


def map_requests():
    """(time, lifetime) of every NAT-PMP mapping request the server got."""
    requests = []
    with open(REQUESTS) as f:
        for line in f:
            entry = json.loads(line)
            data = bytes.fromhex(entry["bytes"])
            if len(data) == 12 and data[0] == 0 and data[1] in (1, 2):
                requests.append((entry["at"], int.from_bytes(data[8:12], "big")))
    return requests
