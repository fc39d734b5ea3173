"""Input that arrives slowly (a FIFO fed in bursts): while the program waits for more, the
terminal shows every line counted so far, not a picture held back by the refresh clock."""

import fcntl
import os
import shutil
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments, wait_until, waits_for_input  # noqa: E402

ARGS = arguments()
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-slow-")
fifo = os.path.join(work, "FEED.TXT")
os.mkfifo(fifo)


def shown_count(t):
    return t.lines()[5][20:30].split()[0] if t.lines()[5][20:30].split() else ""


def unread(feed):
    """The bytes written to the FIFO that the program has not read yet."""
    return int.from_bytes(fcntl.ioctl(feed, termios.FIONREAD, b"\0\0\0\0"), sys.byteorder)


try:
    with Terminal("slow") as t:
        t.start([ARGS.program, "FEED.TXT"], before="clear", cwd=work, stdin="/dev/null")
        with open(fifo, "wb", buffering=0) as feed:
            pid = t.wait_for_program()
            # Two bursts close together (the second a few milliseconds after the first, within
            # one refresh interval), then a wait: the second burst must be on the screen during
            # the wait. The program has read both and waits for more once the FIFO is empty
            # and it is seen waiting after that.
            feed.write(b"one\r\ntwo\r\n")
            time.sleep(0.005)
            feed.write(b"three\r\n")
            t.wait_for(lambda: unread(feed) == 0 and waits_for_input(pid),
                       "the wait for more input", pid)
            checks.true(wait_until(lambda: shown_count(t) == "3", timeout=30),
                        "3 lines shown while the program waits for more; screen:\n"
                        + "\n".join(t.lines()))
            checks.true(waits_for_input(pid), "the program still waits for more")
            feed.write(b"four\r\n\r\n")
        checks.equal(t.wait_exit(), 0, "exit status")
        checks.equal(shown_count(t), "5", "lines shown at the end")
        checks.equal(t.lines()[5][56:60].strip(), "1", "empty lines shown at the end")
finally:
    shutil.rmtree(work, ignore_errors=True)
checks.finish()
