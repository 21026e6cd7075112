# SPDX-License-Identifier: BSD-3-Clause
"""A second LAN on the host (interface sec0, 192.168.77.10/24) to a second
router at 192.168.77.1, in a namespace of the lab's own prefix, which the
harness removes: the link alone, or with a second miniupnpd there (UPnP,
NAT-PMP and PCP; WAN 4.3.2.1)."""
import os
import socket
import subprocess

from lab_tunnel import HERE, LAB_DIR, in_ns, listens_udp, run, wait_for

SECOND_NS, SECOND_IF, SECOND_HOST, SECOND_ROUTER, SECOND_WAN = (
    os.environ["LAB_NS_PREFIX"] + "r2", "sec0", "192.168.77.10", "192.168.77.1",
    "4.3.2.1")


def answers_http(address, port):
    try:
        with socket.create_connection((address, port), timeout=1):
            return True
    except OSError:
        return False


def second_rules():
    return run("ip", "netns", "exec", SECOND_NS, "nft", "list", "chain", "inet",
               "filter", "prerouting_miniupnpd").stdout


# --- a second LAN with its own router ----------------------------------------
def second_link():
    run("ip", "netns", "add", SECOND_NS)
    run("ip", "link", "add", SECOND_IF, "type", "veth", "peer", "name", "r2l",
        "netns", SECOND_NS)
    run("ip", "addr", "add", f"{SECOND_HOST}/24", "dev", SECOND_IF)
    run("ip", "link", "set", SECOND_IF, "up")
    for command in (["link", "set", "lo", "up"],
                    ["addr", "add", f"{SECOND_ROUTER}/24", "dev", "r2l"],
                    ["link", "set", "r2l", "up"]):
        in_ns(SECOND_NS, *command)


def second_lan():
    second_link()
    for command in (["link", "add", "r2w", "type", "veth", "peer", "name", "r2x"],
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
