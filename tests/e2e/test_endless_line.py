"""A line that never ends (the NUL stream of /dev/zero, or NUL bytes poured into a FIFO after
some lines): the frame and the layout are on the screen at once, and the lines counted before
the endless one are shown while it is still being read, not when it ends (it never does)."""

import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments  # noqa: E402

ARGS = arguments()
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-endless-")
started = os.path.join(work, "started")


def wait_until(t, test, timeout=60.0):
    """Seconds from the program's start until test(screen rows) holds, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        rows = t.lines()
        if test(rows) and os.path.exists(started):
            with open(started) as f:
                start_ns = int(f.read().strip() or 0)
            return time.time_ns() / 1e9 - start_ns / 1e9
        time.sleep(0.01)
    return None


def framed(rows):
    return rows[0].startswith("►♦♦♦") and "PAGINUMERATOR" in rows[5] and "LINES  PAGES" in rows[9]


def shown_count(rows):
    words = rows[5][19:30].split()
    return words[0] if words else ""


try:
    with Terminal("endless") as t:
        t.start([ARGS.program, "/dev/zero"], before=f"clear; date +%s%N > {started}",
                stdin="/dev/null")
        # The line never ends: a picture seen at all was drawn while it was being read.
        seconds = wait_until(t, framed)
        checks.true(seconds is not None and t.running(),
                    f"frame and layout while /dev/zero is read ({seconds} s after the start):\n"
                    + "\n".join(t.lines()))
        checks.true(t.running(), "still reading the endless line")

    fifo = os.path.join(work, "FEED.TXT")
    os.mkfifo(fifo)
    os.remove(started)
    stop = threading.Event()

    def pour():
        # Two lines, then NUL bytes for as long as the test looks.
        with open(fifo, "wb", buffering=0) as feed:
            block = bytes(64 * 1024)
            try:
                # In one write with the first NULs: the reader never finds the pipe empty.
                feed.write(b"one\r\ntwo\r\n" + block)
                while not stop.is_set():
                    feed.write(block)
            except BrokenPipeError:
                pass

    with Terminal("endless") as t:
        t.start([ARGS.program, "FEED.TXT"], before=f"clear; date +%s%N > {started}", cwd=work,
                stdin="/dev/null")
        feeder = threading.Thread(target=pour, daemon=True)
        feeder.start()
        seconds = wait_until(t, lambda rows: framed(rows) and shown_count(rows) == "2")
        checks.true(seconds is not None and t.running(),
                    f"the two lines before the endless one shown while it is read ({seconds} s "
                    "after the start):\n" + "\n".join(t.lines()))
        checks.true(t.running(), "still reading the endless line from the FIFO")
        stop.set()
finally:
    shutil.rmtree(work, ignore_errors=True)
checks.finish()
