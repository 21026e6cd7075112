# SPDX-License-Identifier: BSD-3-Clause
"""The event lines of the example keep_port, as its lab tests read them."""
import os
import selectors
import time

# Bound on what must come, generous for a busy machine.
LIMIT = 60


class Events:
    """The program's event lines, read as they come: off the pipe itself,
    so that no line waits in a reader's buffer while the wait is for the
    pipe (the program writes several lines at once)."""

    def __init__(self, process):
        self.process = process
        self.fd = process.stdout.fileno()
        self.pending = b""
        self.ended = False
        self.lines = []
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.fd, selectors.EVENT_READ)

    def _line(self, end):
        """The next whole line, read until end; None when none came."""
        while b"\n" not in self.pending and not self.ended:
            left = end - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                return None
            chunk = os.read(self.fd, 4096)
            self.ended = not chunk
            self.pending += chunk
        if b"\n" not in self.pending:
            return None
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode(errors="replace")

    def until(self, prefix, seconds=LIMIT):
        """The first new line that starts with prefix, or None."""
        end = time.monotonic() + seconds
        while (line := self._line(end)) is not None:
            self.lines.append(line)
            if line.startswith(prefix):
                return line
        return None
