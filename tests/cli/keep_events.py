# SPDX-License-Identifier: BSD-3-Clause
"""What the lab tests of keep share: the mapping table as upnpc sees it, and
a running keep's event lines and its stop."""
import json
import os
import select
import subprocess
import time

from checks import check
from lab_tool import LIMIT, TOOL, ctl


def mapped_ports():
    """(external port, client) of every entry, as upnpc sees the table."""
    ports = []
    for line in ctl("host", "upnpc", "-l").splitlines():
        words = line.split()
        if len(words) >= 3 and words[0].isdigit() and "->" in words[2]:
            external, target = words[2].split("->")
            ports.append((int(external), target.split(":")[0]))
    return ports


def unmapped(port):
    """Whether no entry of the table, as upnpc sees it, has this external port."""
    return all(external != port for external, _ in mapped_ports())


def parsed(out):
    try:
        return json.loads(out)
    except ValueError:
        return None


class Events:
    """The lines that a running keep writes, read as they come."""

    def __init__(self, *args):
        self.process = subprocess.Popen([TOOL, "--json", "keep", *args],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.buffer = b""

    def next(self, seconds):
        """The next event as a dict, or None when none comes in time."""
        deadline = time.monotonic() + seconds
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return parsed(line.decode()) or {"unparsed": line.decode()}

    def stop(self, signal_number):
        """The event that the signal brings, and the exit status. A renewal
        that was already under way when the signal came is told first."""
        self.process.send_signal(signal_number)
        event = self.next(LIMIT)
        while is_event(event, "renewed"):
            event = self.next(LIMIT)
        return event, self.process.wait(timeout=LIMIT)

    def stops_deleting(self, signal_number, name, gone=lambda: True, **fields):
        """Checks that the signal makes keep tell the delete (with these
        fields) and end with 0, and that gone() holds then."""
        event, code = self.stop(signal_number)
        check(name, is_event(event, "deleted", **fields) and code == 0 and gone(),
              f"{event} {code}")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def is_event(event, name, **fields):
    return (event is not None and event.get("event") == name and
            all(event.get(k) == v for k, v in fields.items()) and "time" in event)
