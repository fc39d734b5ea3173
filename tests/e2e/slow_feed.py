"""A measuring run on a FIFO that the test feeds line by line, so that the program is still
counting (and waiting for more) while the test signals it, stops it or resizes its terminal."""

import fcntl
import os
import time


class SlowFeed:
    """Starts the program on the FIFO `name` in `work` and holds the FIFO open for writing."""

    def __init__(self, term, program, work, name="FEED.TXT", after="", stdin=None):
        self.term, self.lines = term, 0
        path = os.path.join(work, name)
        if not os.path.exists(path):
            os.mkfifo(path)
        term.start([program, name], before="clear; ulimit -c 0", cwd=work, after=after,
                   stdin=stdin)
        deadline = time.monotonic() + 10
        while True:
            try:
                # Non-blocking, so that a program that never opens the FIFO fails the test.
                self.fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise TimeoutError("the program did not open its FIFO")
                time.sleep(0.02)
        fcntl.fcntl(self.fd, fcntl.F_SETFL, fcntl.fcntl(self.fd, fcntl.F_GETFL) & ~os.O_NONBLOCK)

    def send(self, count=1, line=b"x"):
        try:
            os.write(self.fd, (line + b"\r\n") * count)
            self.lines += count
        except BrokenPipeError:
            pass

    def shown_count(self):
        row = self.term.lines()[5]
        words = row[20:34].split()
        return words[0] if words else ""

    def wait_shown(self, timeout=60.0):
        """Waits until the line count on the screen is the number of lines sent."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.shown_count() == str(self.lines):
                return True
            time.sleep(0.02)
        return False

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
