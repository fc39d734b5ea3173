"""The controlling terminal as the input (the name CON, with any extension): each line typed
counts, Ctrl-C stays inert and is data, and Ctrl-D ends the data as at any Unix terminal."""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments, wait_until, waits_for_input  # noqa: E402
from measuring_screen import compare, counted_picture  # noqa: E402

ARGS = arguments()
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-con-")


def shown_count(term):
    words = term.lines()[5][20:34].split()
    return words[0] if words else ""


def wait_count(term, count, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and shown_count(term) != count:
        time.sleep(0.02)
    return shown_count(term)


try:
    with Terminal("con") as term:
        for name in ("con", "CON.TXT"):
            term.start([ARGS.program, name], before="clear", cwd=work)
            term.wait_for_text("INPUT FILE NAME")
            pid = term.wait_for_program()
            # A line counts once the key after its Enter shows that no LF follows.
            term.send_keys("-l", "first")
            term.send_keys("Enter")
            term.send_keys("-l", "x")
            checks.equal(wait_count(term, "1"), "1", f"{name}: the first line counts")
            term.send_keys("C-c")
            term.send_keys("Enter")
            term.send_keys("Enter")
            term.send_keys("-l", "last")
            checks.equal(wait_count(term, "3"), "3", f"{name}: Ctrl-C is a byte of a line")
            # Every key typed so far taken, and the run waits for more.
            checks.true(wait_until(lambda: term.input_queued() == 0 and waits_for_input(pid))
                        and term.running(), f"{name}: Ctrl-C does not end the run")
            term.send_keys("C-d")
            checks.equal(term.wait_exit(), 0, f"{name}: Ctrl-D ends the data")
            # The line typed before Ctrl-D counts too; one of the four was empty.
            compare(checks, term, counted_picture(name.upper(), 4, 1), f"{name}: the picture")
            checks.equal(term.cursor()[:2], (22, 1), f"{name}: cursor")
            checks.true("echo" in term.stty().split(), f"{name}: modes back")
finally:
    shutil.rmtree(work, ignore_errors=True)
checks.finish()
