"""The key prompt after an error report on the console: it waits for one whole keystroke,
shows nothing of it, leaves nothing of it for the shell, and ignores keys typed before it
could be read."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments, pausing, waits_for_input  # noqa: E402

PROMPT = "Hit any key to return to system"
REPORT = "File not found in module PAGINUM  at address 1E5A:0075"
# Runs started to catch the prompt's pause, at most: a run whose pause is over before the key
# is seen queued tells nothing and is ended.
ATTEMPTS = 20

# After the program: whatever input is still queued, as hex, read without waiting for a line.
LEFTOVER = (
    "saved=$(stty -g); stty -icanon -echo min 0 time 3; "
    "dd bs=256 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n' > leftover; stty \"$saved\""
)


def leftover(term):
    with open(os.path.join(term.work, "leftover")) as f:
        return f.read()


def start_report(term):
    term.start([ARGS.program, "missing.txt"], before="clear; echo start", after=LEFTOVER)


def start_prompt(term):
    """A report and its prompt, once the prompt waits for its key; the program's pid."""
    start_report(term)
    return term.wait_for_key_prompt(PROMPT)


def keys_in_the_pause(term, keys):
    """A report and its prompt, with `keys` typed during the prompt's pause: seen queued in the
    terminal while the program still pauses, so before it discards what was typed. Returns the
    program's pid."""
    for attempt in range(1, ATTEMPTS + 1):
        start_report(term)
        pid = term.wait_for_program()
        term.wait_for(lambda: pausing(pid) or waits_for_input(pid), "the prompt's pause", pid)
        tty = term.pane_tty()
        if pausing(pid):
            term.send_keys(*keys)
            while True:
                queued = term.input_queued(tty) > 0
                still = pausing(pid)  # looked at after the queue: the keys came before its end
                if queued and still:
                    print(f"{' '.join(keys)} typed during the pause in run {attempt}")
                    return pid
                if not still:
                    break
                time.sleep(0.001)
        # The pause ended first: the keys, if they came in time, ended the wait or were
        # discarded. This run is ended and another started.
        term.wait_for(lambda: not term.running() or (waits_for_input(pid) and
                                                     term.input_queued(tty) == 0),
                      "the end of a run whose pause was missed", pid)
        if term.running():
            term.send_keys("q")
        term.wait_exit()
    raise TimeoutError(f"no run of {ATTEMPTS} took the keys {keys} during its pause")


def check_sane_end(term, checks, what):
    status = term.wait_exit()
    checks.equal(status, 255, f"{what}: exit status")
    modes = term.stty().split()
    for flag in ("echo", "icanon", "isig", "iexten", "icrnl", "ixon"):
        checks.true(flag in modes, f"{what}: {flag} back on after the run: {term.stty()!r}")
    checks.true(term.cursor()[2], f"{what}: cursor visible after the run")
    checks.equal(leftover(term), "", f"{what}: nothing of the key left for the shell")


ARGS = arguments()
checks = Checks()

with Terminal("prompt") as term:
    # The screen below the command line, and a key that sends several bytes.
    pid = start_prompt(term)
    rows = term.lines()
    checks.equal([r.rstrip() for r in rows[:5]], ["start", "", REPORT, "", PROMPT],
                 "report, empty line, prompt below the command line")
    checks.true(term.running() and waits_for_input(pid), "the prompt waits for a key")
    term.send_keys("Up")
    check_sane_end(term, checks, "arrow key")
    checks.equal(term.lines()[4].rstrip(), PROMPT, "the key is not shown")
    checks.equal(term.cursor()[:2], (6, 1), "the shell's next line follows the prompt's line")

    # Every other kind of key that sends more than one byte is taken whole.
    for name, keys in [("function key F5", ["F5"]), ("Alt+x", ["M-x"]),
                       ("Alt+Up", ["M-Up"]), ("UTF-8 character", ["-l", "é"]),
                       ("Escape alone", ["Escape"])]:
        start_prompt(term)
        term.send_keys(*keys)
        check_sane_end(term, checks, name)

    # Ctrl-C during the pause is discarded: the wait then blocks, with nothing to read.
    # Ctrl-C afterwards ends the wait like any key.
    pid = keys_in_the_pause(term, ["C-c"])
    term.wait_for(lambda: waits_for_input(pid), "the wait for a key after the pause", pid)
    checks.true(term.running(), "Ctrl-C typed during the pause does not end the wait")
    term.send_keys("C-c")
    check_sane_end(term, checks, "Ctrl-C after the pause")

    # Keys typed ahead, before the program even started, are discarded too: the shell starts it
    # once the terminal has them (and has echoed them itself, in its own modes).
    ready, go = os.path.join(term.work, "ready"), os.path.join(term.work, "go")
    term.start([ARGS.program, "missing.txt"], after=LEFTOVER,
               before=f"clear; : > ready; until [ -e go ]; do sleep 0.01; done")
    term.wait_for(lambda: os.path.exists(ready), "the shell before the program")
    term.send_keys("-l", "abc")
    term.wait_for_text("abc")
    open(go, "w").close()
    pid = term.wait_for_key_prompt(PROMPT)
    checks.true(term.running() and waits_for_input(pid), "keys typed ahead do not end the wait")
    term.send_keys("q")
    check_sane_end(term, checks, "plain key")

checks.finish()
