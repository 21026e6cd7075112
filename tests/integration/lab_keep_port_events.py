# SPDX-License-Identifier: BSD-3-Clause
"""The event lines of the example keep_port, as its lab tests read them."""
import selectors
import time

# Bound on what must come, generous for a busy machine.
LIMIT = 60


class Events:
    """The program's event lines, read as they come."""

    def __init__(self, process):
        self.process = process
        self.lines = []
        self.selector = selectors.DefaultSelector()
        self.selector.register(process.stdout, selectors.EVENT_READ)

    def until(self, prefix, seconds=LIMIT):
        """The first new line that starts with prefix, or None."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if not self.selector.select(end - time.monotonic()):
                break
            line = self.process.stdout.readline()
            if not line:
                break
            self.lines.append(line.rstrip("\n"))
            if line.startswith(prefix):
                return line.rstrip("\n")
        return None
