"""The terminal during a run and after it: no echo, no signal keys; a terminating signal or a
stop gives the terminal its own modes back first; a continued run takes its modes again."""

import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (AS_JOB, Checks, Terminal, arguments, process_state, settled,  # noqa: E402
                     wait_until)

PROMPT = "Hit any key to return to system"
SANE = ("echo", "icanon", "isig", "iexten", "ixon", "icrnl")

ARGS = arguments()
checks = Checks()


def pane_modes(term):
    tty = term.tmux("display", "-p", "-t", "t", "#{pane_tty}").strip()
    with open(tty) as f:
        return subprocess.run(["stty", "-a"], stdin=f, capture_output=True, text=True).stdout.split()


def check_modes(modes, on, what):
    for flag in SANE:
        wanted = flag if on else "-" + flag
        checks.true(wanted in modes, f"{what}: {wanted} expected in {' '.join(modes)}")


with Terminal("modes") as term:
    # While the prompt waits: the run's modes, and SIGINT does nothing.
    term.start([sys.executable, "-c", AS_JOB, ARGS.program, "missing.txt"], before="clear")
    pid = term.wait_for_key_prompt(PROMPT)
    check_modes(pane_modes(term), False, "during the run")
    # The signal is taken once none is pending and the program waits again.
    os.kill(pid, signal.SIGINT)
    checks.true(wait_until(lambda: settled(pid)) and term.running(), "SIGINT does not end the run")

    # A stop puts the terminal's own modes back; continuing takes the run's modes again.
    os.kill(pid, signal.SIGTSTP)
    checks.true(wait_until(lambda: process_state(pid) == "T"), "SIGTSTP stops the run")
    check_modes(pane_modes(term), True, "while stopped")
    # Written before the stop; the terminal shows it once it has read that far.
    checks.true(wait_until(lambda: term.cursor()[2]), "while stopped: cursor visible")
    os.kill(pid, signal.SIGCONT)
    checks.true(wait_until(lambda: "-echo" in pane_modes(term)), "SIGCONT: the run's modes again")
    check_modes(pane_modes(term), False, "after SIGCONT")
    term.wait_for(lambda: settled(pid), "the wait for a key after the continue", pid)
    term.send_keys("z")
    checks.equal(term.wait_exit(), 255, "the continued run still ends on a key")
    check_modes(term.stty().split(), True, "after the continued run")

    # Where the system drops the stop (no job control), the run keeps its modes and goes on.
    term.start([ARGS.program, "missing.txt"], before="clear")
    pid = term.wait_for_key_prompt(PROMPT)
    os.kill(pid, signal.SIGTSTP)
    checks.true(wait_until(lambda: settled(pid)) and term.running(),
                "a dropped stop: the run goes on")
    check_modes(pane_modes(term), False, "after a dropped stop")
    term.send_keys("z")
    checks.equal(term.wait_exit(), 255, "a dropped stop: the run still ends on a key")

    # Terminating signals: the terminal is restored and the process dies of the signal.
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        term.start([ARGS.program, "missing.txt"], before="clear; printf '\\033[?25l\\033[5;10r'")
        term.wait_for_text(PROMPT)
        os.kill(term.program_pid(), number)
        name = signal.Signals(number).name
        checks.equal(term.wait_exit(), 128 + number, f"{name}: the process dies of the signal")
        check_modes(term.stty().split(), True, f"after {name}")
        checks.true(term.cursor()[2], f"after {name}: cursor visible")
        checks.equal(term.scroll_region(), (0, 24), f"after {name}: no scrolling margins left")

checks.finish()
