# SPDX-License-Identifier: BSD-3-Clause
"""A running `upnpclient --json keep`, and its event lines as they come."""
import json
import os
import select
import subprocess
import time


class KeepEvents:
    """Starts TOOL with the options and keep's arguments given; its events
    are read one at a time, each a dict."""

    def __init__(self, tool, *args, options=()):
        self.process = subprocess.Popen([tool, *options, "--json", "keep", *args],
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
        try:
            return json.loads(line.decode())
        except ValueError:
            return {"unparsed": line.decode(errors="replace")}

    def stop(self, signal_number, seconds):
        """Sends the signal; keep's last event and its exit status."""
        self.process.send_signal(signal_number)
        return self.next(seconds), self.process.wait(timeout=seconds)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
