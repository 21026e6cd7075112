# SPDX-License-Identifier: BSD-3-Clause
"""What the IPv6 labs share: the lab's IPv6 addresses, the router's IPv6
firewall chain (where miniupnpd opens what UPnP and PCP ask for alike), and
a scratch folder of the run's own that holds the tool's state."""
import ipaddress
import os
import tempfile

from lab_env import LAB_DIR
from lab_tool import ctl

HOST_IP6 = os.environ["LAB_HOST_IP6"]
GATEWAY_IP6 = os.environ["LAB_GATEWAY_IP6"]
WAN_PEER_IP6 = os.environ["LAB_WAN_PEER_IP6"]
# Waits for what other processes do: generous, since the machine is busy.
BOUND = 60


def pinhole_rules():
    return ctl("gateway", "pinholes")


def opened(port, address=None):
    """Whether the router's firewall holds an opening of port (to address,
    when one is given: the rules name it in hex)."""
    packed = "" if address is None else "0x" + ipaddress.IPv6Address(address).packed.hex()
    return any(f"th dport {port} " in line and packed in line
               for line in pinhole_rules().splitlines())


def scratch_with_state():
    """A new folder in the run folder, whose "state" holds the tool's state."""
    scratch = tempfile.mkdtemp(dir=LAB_DIR)
    os.environ["UPNPCLIENT_STATE_DIR"] = os.path.join(scratch, "state")
    return scratch
