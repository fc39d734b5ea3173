"""Input that arrives slowly (a FIFO fed in bursts): while the program waits for more, the
terminal shows every line counted so far, not a picture held back by the refresh clock."""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments  # noqa: E402

ARGS = arguments()
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-slow-")
fifo = os.path.join(work, "FEED.TXT")
os.mkfifo(fifo)


def shown_count(t):
    return t.lines()[5][20:30].split()[0] if t.lines()[5][20:30].split() else ""


try:
    with Terminal("slow") as t:
        t.start([ARGS.program, "FEED.TXT"], before="clear", cwd=work, stdin="/dev/null")
        with open(fifo, "wb", buffering=0) as feed:
            # Two bursts close together, then a long wait: the second burst must be on the
            # screen during the wait although it came within one refresh interval.
            feed.write(b"one\r\ntwo\r\n")
            time.sleep(0.005)
            feed.write(b"three\r\n")
            time.sleep(1.0)
            checks.equal(shown_count(t), "3", "lines shown while the program waits for more")
            feed.write(b"four\r\n\r\n")
        checks.equal(t.wait_exit(), 0, "exit status")
        checks.equal(shown_count(t), "5", "lines shown at the end")
        checks.equal(t.lines()[5][56:60].strip(), "1", "empty lines shown at the end")
finally:
    shutil.rmtree(work, ignore_errors=True)
checks.finish()
