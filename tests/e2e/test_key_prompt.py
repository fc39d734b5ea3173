"""The key prompt after an error report on the console: it waits for one whole keystroke,
shows nothing of it, leaves nothing of it for the shell, and ignores keys typed before it
could be read."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments  # noqa: E402

PROMPT = "Hit any key to return to system"
REPORT = "File not found in module PAGINUM  at address 1E5A:0075"

# After the program: whatever input is still queued, as hex, read without waiting for a line.
LEFTOVER = (
    "saved=$(stty -g); stty -icanon -echo min 0 time 3; "
    "dd bs=256 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n' > leftover; stty \"$saved\""
)


def leftover(term):
    with open(os.path.join(term.work, "leftover")) as f:
        return f.read()


def start_prompt(term):
    term.start([ARGS.program, "missing.txt"], before="clear; echo start", after=LEFTOVER)
    term.wait_for_text(PROMPT)


def still_waiting(term, seconds):
    time.sleep(seconds)
    return term.running()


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
    start_prompt(term)
    rows = term.lines()
    checks.equal([r.rstrip() for r in rows[:5]], ["start", "", REPORT, "", PROMPT],
                 "report, empty line, prompt below the command line")
    checks.true(still_waiting(term, 0.6), "the prompt waits for a key")
    term.send_keys("Up")
    check_sane_end(term, checks, "arrow key")
    checks.equal(term.lines()[4].rstrip(), PROMPT, "the key is not shown")
    checks.equal(term.cursor()[:2], (6, 1), "the shell's next line follows the prompt's line")

    # Every other kind of key that sends more than one byte is taken whole.
    for name, keys in [("function key F5", ["F5"]), ("Alt+x", ["M-x"]),
                       ("Alt+Up", ["M-Up"]), ("UTF-8 character", ["-l", "é"]),
                       ("Escape alone", ["Escape"])]:
        start_prompt(term)
        time.sleep(0.4)
        term.send_keys(*keys)
        check_sane_end(term, checks, name)

    # Ctrl-C during the pause is discarded; Ctrl-C afterwards ends the wait like any key.
    start_prompt(term)
    term.send_keys("C-c")
    checks.true(still_waiting(term, 0.6), "Ctrl-C typed during the pause does not end the wait")
    term.send_keys("C-c")
    check_sane_end(term, checks, "Ctrl-C after the pause")

    # Keys typed ahead, before the program even started, are discarded too. (The terminal may
    # echo them itself before the program has set its modes.)
    term.start([ARGS.program, "missing.txt"], before="clear; sleep 0.3", after=LEFTOVER)
    term.send_keys("-l", "abc")
    term.wait_for_text(PROMPT)
    checks.true(still_waiting(term, 0.6), "keys typed ahead do not end the wait")
    term.send_keys("q")
    check_sane_end(term, checks, "plain key")

checks.finish()
