# SPDX-License-Identifier: BSD-3-Clause
"""What the lab tells the scripts that run on its host: its addresses, its
run folder and the host's LAN interface (in the environment), and the names
of its namespaces and interfaces (lab.env in the run folder)."""
import os

LAB_DIR = os.environ["LAB_DIR"]
HOST_IP = os.environ["LAB_HOST_IP"]
GATEWAY_IP = os.environ["LAB_GATEWAY_IP"]
WAN_IP = os.environ["LAB_WAN_IP"]
PEER_IP = os.environ["LAB_PEER_IP"]
ROGUE_IP = os.environ["LAB_ROGUE_IP"]
LAN_IF = os.environ["LAB_LAN_IF"]
DESC_URL = os.environ["LAB_GATEWAY_DESC_URL"]


def lab_names():
    """The names that lab.env holds (NS_GW, GW_LAN_IF, ...), by name."""
    with open(os.path.join(LAB_DIR, "lab.env")) as f:
        return dict(word.split("=", 1) for word in f.read().split() if "=" in word)
