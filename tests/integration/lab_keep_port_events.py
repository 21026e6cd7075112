# SPDX-License-Identifier: BSD-3-Clause
"""The example keep_port as its lab tests run it: started, its event lines
read as they come, and stopped with SIGINT."""
import os
import selectors
import signal
import subprocess
import time

# Bound on what must come, generous for a busy machine.
LIMIT = 60


class Events:
    """The program started with these arguments, and its event lines, read
    as they come: off the pipe itself, so that no line waits in a reader's
    buffer while the wait is for the pipe (the program writes several lines
    at once)."""

    def __init__(self, *command):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL)
        self.fd = self.process.stdout.fileno()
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

    def stop(self):
        """SIGINT, then the program's "stopped" line (None when none came)
        and its exit status (None when it did not end in time, and was
        killed)."""
        self.process.send_signal(signal.SIGINT)
        stopped = self.until("stopped ")
        try:
            return stopped, self.process.wait(LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return stopped, None


def left_nothing(stopped):
    """Whether the "stopped" line says that nothing is left on the router."""
    return stopped is not None and stopped.endswith("(nothing left on the router)")
