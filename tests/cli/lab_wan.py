# SPDX-License-Identifier: BSD-3-Clause
"""A listener on the host, and a real TCP connection to it from the IPv6
lab's WAN peer, which only what the router opened lets in."""
import os
import socket
import subprocess
import threading
import time

from lab_ipv6 import BOUND, HOST_IP6, WAN_PEER_IP6


class Listener:
    """A TCP listener on the host that notes who got through."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("::", port))
        self.sock.listen(8)
        self.peers = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            connection, peer = self.sock.accept()
            self.peers.append(peer[0])
            connection.close()


def connects_from_wan(port):
    """Whether a TCP connection from the WAN peer to the host's port gets
    through (the firewall drops what it does not let in: a time-out of a few
    seconds is its answer)."""
    result = subprocess.run(
        [os.environ["LAB_CTL"], "wan", "python3", "-c",
         "import socket, sys\n"
         "try:\n"
         "    socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=3)\n"
         "except OSError:\n"
         "    sys.exit(1)\n", HOST_IP6, str(port)],
        capture_output=True, text=True, timeout=BOUND)
    return result.returncode == 0


def reached(listener, port):
    """A connection from the WAN got through and reached this listener."""
    before = len(listener.peers)
    if not connects_from_wan(port):
        return False
    deadline = time.monotonic() + BOUND
    while len(listener.peers) == before and time.monotonic() < deadline:
        time.sleep(0.05)
    return listener.peers[before:] == [WAN_PEER_IP6]
