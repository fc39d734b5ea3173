"""The terminal changes under a running count: after a stop and a continue, after a change of
size, after another program wrote over the screen, the next refresh paints the whole picture
again; on a terminal made smaller the program goes on and shows what fits."""

import os
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import AS_JOB, Checks, Terminal, arguments, process_state, wait_until  # noqa: E402
from measuring_screen import compare, counted_picture  # noqa: E402
from slow_feed import SlowFeed  # noqa: E402

ARGS = arguments()
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-repaint-")


# What another program might leave on the screen: everything cleared, text, colours.
SCRIBBLE = b"\x1b[2J\x1b[H\x1b[41mscribbled over\r\n\x1b[0m$ fg\r\n" + b"garbage " * 40


class JobFeed(SlowFeed):
    """A slow run started under the job wrapper."""

    def __init__(self, term, program, work_dir):
        job = os.path.join(work_dir, "job.py")
        with open(job, "w") as f:
            f.write(AS_JOB)
        fake = os.path.join(work_dir, "paginum-job")
        with open(fake, "w") as f:
            f.write(f"#!/bin/sh\nexec {sys.executable} {job} {program} \"$@\"\n")
        os.chmod(fake, 0o755)
        super().__init__(term, fake, work_dir)


def scribble(term):
    """Writes over the screen, and waits until the terminal shows it all (its last row)."""
    with open(term.pane_tty(), "wb", buffering=0) as tty:
        tty.write(SCRIBBLE)
    last = ("garbage " * 10).rstrip()
    term.wait_for(lambda: term.lines()[5].rstrip() == last, "the scribble on the screen")


def check_whole(term, run, what):
    """The whole picture, at once while the run still waits, and again as it counts on."""
    for when in ("while waiting", "counting on"):
        if when == "counting on":
            run.send(1)
        expected = counted_picture("FEED.TXT", run.lines, 0)
        wait_until(lambda: term.lines() == [expected.row(r) for r in range(1, 26)], timeout=30)
        compare(checks, term, expected, f"{what}, {when}")
        checks.equal(term.cursor()[2], False, f"{what}, {when}: cursor hidden while counting")


def disturbed_run(term, feed, lines, name, disturb):
    """A run fed `lines` lines through `feed`, disturbed once its count shows: the whole picture
    comes back, and the run ends with 0."""
    run = feed(term, ARGS.program, work)
    run.send(lines)
    checks.true(run.wait_shown(), f"{name}: the count shows")
    disturb()
    check_whole(term, run, f"after the {name}")
    run.close()
    checks.equal(term.wait_exit(), 0, f"{name}: exit status")


try:
    with Terminal("repaint") as term:
        # A stop (the picture stays, the cursor waits below it, visible), another program
        # writes over the screen, then the run is continued.
        def stop_and_scribble():
            pid = term.program_pid()
            os.kill(pid, signal.SIGTSTP)
            checks.true(wait_until(lambda: process_state(pid) == "T"), "stop: the run stops")
            # Placed before the stop; the terminal shows it once it has read that far.
            wait_until(lambda: term.cursor() == (22, 1, True))
            checks.equal(term.cursor(), (22, 1, True), "stop: cursor below the picture, visible")
            scribble(term)
            os.kill(pid, signal.SIGCONT)

        disturbed_run(term, JobFeed, 3, "stop", stop_and_scribble)

        # Another program scribbles over the screen and the size is told again (as a
        # terminal does when its window is redrawn): the whole picture comes back.
        def scribble_and_redraw():
            scribble(term)
            os.kill(term.program_pid(), signal.SIGWINCH)

        disturbed_run(term, SlowFeed, 2, "redraw", scribble_and_redraw)

        # Smaller than the picture and back: what fits is painted at once, while the run
        # waits for more, and stays right as it counts on; once large again the whole
        # picture is back, and the run goes on to its normal end.
        run = SlowFeed(term, ARGS.program, work)
        run.send(5)
        checks.true(run.wait_shown(), "resize: the count shows")
        for width, height in ((60, 20), (40, 12), (80, 25)):
            term.resize(width, height)
            for what in ("while waiting", "counting on"):
                if what == "counting on":
                    run.send(1)
                expected = counted_picture("FEED.TXT", run.lines, 0)
                wanted = [expected.row(r + 1)[:width] for r in range(height)]
                wait_until(lambda: term.lines() == wanted, timeout=30)
                rows = term.lines()
                for r in range(height):
                    checks.equal(rows[r], wanted[r], f"{width}x{height} {what}: row {r + 1}")
                checks.true(term.running(), f"{width}x{height} {what}: the run goes on")
        compare(checks, term, counted_picture("FEED.TXT", run.lines, 0), "back to 80x25")
        run.send(2)
        run.close()
        checks.equal(term.wait_exit(), 0, "resize: exit status")
        compare(checks, term, counted_picture("FEED.TXT", run.lines, 0), "resize: at the end")
        checks.equal(term.cursor()[:2], (22, 1), "resize: cursor at the end")
finally:
    shutil.rmtree(work, ignore_errors=True)
checks.finish()
