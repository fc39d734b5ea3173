"""A count run as a job of an interactive shell, stopped, continued in the background with
`bg` and brought back with `fg`. bash sends no signal for the `fg` of a job that runs: the
run must notice by itself that the terminal is its own again, take its modes (no echo, no
signal keys) and paint the whole picture over what the shell wrote meanwhile. In the
background it counts on but writes nothing: the shell's lines, cursor and modes are left alone
while the shell reads commands."""

import fcntl
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Checks, Terminal, arguments, blocked_call, process_state,  # noqa: E402
                     signals_pending, wait_until)
from measuring_screen import compare, counted_picture  # noqa: E402

ARGS = arguments()
checks = Checks()
work = os.path.realpath(tempfile.mkdtemp(prefix="paginum-jobs-"))
RUN_MODES = ("-isig", "-icanon", "-echo", "-ixon")


def pane_modes(term):
    return subprocess.run(["stty", "-a", "-F", term.pane_tty()], capture_output=True,
                          text=True).stdout.split()


def run_modes_taken(term):
    modes = pane_modes(term)
    return all(flag in modes for flag in RUN_MODES)


def counted_all(pid, feed):
    """Whether the run has read every line written to the FIFO, has taken every signal sent to
    it, and waits for more (in the background, a wait that looks now and then whether the
    terminal is its own again): whatever it would paint of those lines is written by then."""
    unread = int.from_bytes(fcntl.ioctl(feed, termios.FIONREAD, b"\0\0\0\0"), sys.byteorder)
    if unread or signals_pending(pid):
        return False
    call = blocked_call(pid)
    return call is not None and call[0] in ("ppoll", "pselect6")


def shell_caught_up(term, row):
    """Types a key at the shell's prompt on `row` (0-based) and takes it back: once the terminal
    has shown the key and then the bare prompt, it has shown all that was written before."""
    term.send_keys("-l", "x")
    term.wait_for(lambda: term.lines()[row].rstrip() == "$ x", "the key typed at the prompt")
    term.send_keys("BSpace")
    term.wait_for(lambda: term.lines()[row].rstrip() == "$" and term.cursor()[:2] == (row + 1, 3),
                  "the prompt without the key")


def start_in_shell(term, feed_name):
    """Makes the FIFO feed_name, types its count at an interactive shell's prompt in the pane,
    and returns the FIFO's writing end once the program has opened it for reading."""
    feed_path = os.path.join(work, feed_name)
    os.mkfifo(feed_path)
    term.tmux("respawn-pane", "-k", "-t", "t",
              f"cd {shlex.quote(work)} && PS1='$ ' exec bash --noprofile --norc -i")
    wait_until(lambda: "$" in "".join(term.lines()))
    term.send_keys("-l", f"{shlex.quote(ARGS.program)} {feed_name}")
    term.send_keys("Enter")
    deadline = time.monotonic() + 20
    while True:
        try:
            feed = os.open(feed_path, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise TimeoutError("the program did not open its FIFO\n" + "\n".join(term.lines()))
            time.sleep(0.02)
    os.set_blocking(feed, True)
    return feed


def main():
    status_path = os.path.join(work, "status")
    with Terminal("jobs") as term:
        feed = start_in_shell(term, "FEED.TXT")
        lines = 3
        os.write(feed, b"x\r\n" * lines)
        shown = lambda: term.lines() == [counted_picture("FEED.TXT", lines, 0).row(r)
                                         for r in range(1, 26)]
        checks.true(wait_until(lambda: term.lines()[5][20:22] == "3 "), "the count shows")
        pid = term.program_pid()

        # Stopped: the shell has the terminal with its own modes, and says so.
        os.killpg(os.getpgid(pid), signal.SIGTSTP)
        checks.true(wait_until(lambda: process_state(pid) == "T"), "the run stops")
        checks.true(wait_until(lambda: "Stopped" in "".join(term.lines())), "the shell says so")
        checks.true("isig" in pane_modes(term), "stopped: the shell's modes")

        # Continued in the background: the terminal stays the shell's.
        term.send_keys("-l", "bg")
        term.send_keys("Enter")
        checks.true(wait_until(lambda: process_state(pid) in ("S", "R")), "bg: the run goes on")
        # The continue taken, and the run back in its wait: it has not taken the terminal.
        term.wait_for(lambda: counted_all(pid, feed), "the run's wait after bg", pid)
        checks.true("isig" in pane_modes(term), "bg: the terminal keeps the shell's modes")

        # In the background the run counts on and leaves the shell's lines and cursor alone: a
        # command typed meanwhile (once the run has counted the lines) is echoed and run, with
        # nothing painted over it.
        os.write(feed, b"x\r\n" * 2)
        lines += 2
        term.wait_for(lambda: counted_all(pid, feed), "the lines counted in the background", pid)
        term.send_keys("-l", "echo in-the-$((6*7))-background")
        term.send_keys("Enter")

        def ran():
            rows = [line.strip() for line in term.lines()]
            return any(rows[i:i + 2] == ["in-the-42-background", "$"] for i in range(len(rows)))
        checks.true(wait_until(ran), "bg: a command typed meanwhile runs, and the shell's prompt "
                    "follows its output")
        # More lines, counted at the shell's prompt; then whatever the run wrote is on the
        # screen once a key typed at the prompt is.
        os.write(feed, b"x\r\n" * 2)
        lines += 2
        term.wait_for(lambda: counted_all(pid, feed), "the lines counted at the prompt", pid)
        prompt_row = max(i for i, line in enumerate(term.lines()) if line.strip())
        shell_caught_up(term, prompt_row)
        shell_lines = [line.rstrip() for line in term.lines()]
        last = max(i for i, line in enumerate(shell_lines) if line)
        checks.equal(shell_lines[last - 2:last + 1],
                     ["$ echo in-the-$((6*7))-background", "in-the-42-background", "$"],
                     "bg: the command, its output and the prompt, as the shell wrote them")
        checks.equal(term.cursor(), (last + 1, 3, True), "bg: the shell's cursor, shown")
        count_rows = [line for line in shell_lines if "PAGINUMERATOR   :" in line]
        checks.equal([row.split(":")[1].split()[0] for row in count_rows], ["3"],
                     "bg: the picture as the stop left it, scrolled by the shell, not painted")
        checks.true("isig" in pane_modes(term), "bg: the shell's modes still")

        # Back in the foreground without a signal: the run's modes, and the whole picture.
        term.send_keys("-l", "fg")
        term.send_keys("Enter")
        checks.true(wait_until(lambda: run_modes_taken(term), timeout=30),
                    f"fg: the run's modes again: {' '.join(pane_modes(term))}")
        checks.true(wait_until(shown, timeout=30), "fg: the whole picture, while the run waits")
        compare(checks, term, counted_picture("FEED.TXT", lines, 0), "fg, while waiting")
        checks.equal(term.cursor()[2], False, "fg: cursor hidden while counting")

        # Keys are not echoed into the frame, and the count goes on to its normal end.
        term.send_keys("-l", "typed")
        os.write(feed, b"\r\n" * 2)
        lines += 2
        checks.true(wait_until(lambda: term.lines()[5][20:22] == f"{lines} "),
                    "fg: the count goes on")
        os.close(feed)
        checks.true(wait_until(lambda: not os.path.exists(f"/proc/{pid}"), timeout=10),
                    "the run ends")
        # The keys typed during the run wait for the shell: they are dropped first.
        term.send_keys("C-u")
        term.send_keys("-l", f"echo $? > {shlex.quote(status_path)}")
        term.send_keys("Enter")
        checks.true(wait_until(lambda: os.path.exists(status_path) and os.path.getsize(status_path)),
                    "the shell takes over")
        with open(status_path) as f:
            checks.equal(f.read().strip(), "0", "exit status")
        expected = counted_picture("FEED.TXT", lines, 2)
        compare(checks, term, expected, "at the end", range(1, 22))


def report_in_background():
    """A report that comes while the run is in the background goes out as plain lines, and its
    prompt stops the job (its discard of typed-ahead keys needs the terminal); `fg` then paints
    the whole picture with the report in it, and the prompt waits for a key."""
    with Terminal("jobs-report") as term:
        feed = start_in_shell(term, "LONG.TXT")
        os.write(feed, b"x\r\n" * 3)
        checks.true(wait_until(lambda: term.lines()[5][20:22] == "3 "), "report: the count shows")
        pid = term.program_pid()
        os.killpg(os.getpgid(pid), signal.SIGTSTP)
        checks.true(wait_until(lambda: process_state(pid) == "T"), "report: the run stops")
        term.send_keys("-l", "bg")
        term.send_keys("Enter")
        checks.true(wait_until(lambda: process_state(pid) in ("S", "R")), "report: bg")
        os.write(feed, b"y" * 40000)  # longer than a line may be
        os.close(feed)
        checks.true(wait_until(lambda: PROMPT in "".join(term.lines()), timeout=20),
                    "report: the report and prompt as plain lines")
        checks.true(wait_until(lambda: process_state(pid) == "T", timeout=20),
                    "report: the prompt stops the job in the background")

        term.send_keys("-l", "fg")
        term.send_keys("Enter")
        expected = counted_picture("LONG.TXT", 3, 0)
        painted = lambda: term.lines()[:19] == [expected.row(r) for r in range(1, 20)]
        checks.true(wait_until(painted, timeout=20),
                    "fg: the whole picture painted\n" + "\n".join(term.lines()))
        rows = term.lines()
        checks.true(rows[19].startswith(REPORT_LONG_LINE), f"fg: the report in it: {rows[19]!r}")
        checks.equal(rows[21].rstrip(), PROMPT, "fg: the prompt below it")
        checks.true(process_state(pid) != "T", "fg: the prompt waits for a key")
        # A key typed during the prompt's pause is discarded: type until the run ends.
        ended = lambda: not os.path.exists(f"/proc/{pid}")
        checks.true(wait_until(lambda: term.send_keys("q") or wait_until(ended, 0.3), 20),
                    "fg: a key ends the run")


PROMPT = "Hit any key to return to system"
REPORT_LONG_LINE = "Illegal function call in module PAGINUM  at address 1E5A:02BE"

try:
    main()
    report_in_background()
finally:
    shutil.rmtree(work, ignore_errors=True)
checks.finish()
