"""Terminals smaller than the measuring screen (79 columns, 23 rows): a numbered report on the
screen as the user left it, before anything is drawn, legible at any width, exit status 255;
at the least size and above, the picture as laid out."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments, copy_sample  # noqa: E402
from measuring_screen import counted_picture  # noqa: E402

ARGS = arguments()
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-small-")
copy_sample(work)

REPORT = "Illegal function call in module PAGINUM  at address 1E5A:0084"
PROMPT = "Hit any key to return to system"


def wrapped(text, width):
    return [text[i:i + width] for i in range(0, len(text), width)]


def expected_rows(width, height, with_prompt):
    """The command line's output, the report and the prompt as the terminal wraps and scrolls
    them; the cursor stands at the end of the last one."""
    rows = ["start", ""] + wrapped(REPORT, width) + [""]
    rows += wrapped(PROMPT, width) if with_prompt else []
    rows = rows[-height:] if len(rows) > height else rows + [""] * (height - len(rows))
    return [r.ljust(width) for r in rows]


try:
    for width, height in ((78, 25), (80, 22), (79, 22), (60, 20), (40, 10), (20, 8)):
        what = f"{width}x{height}"
        with Terminal(what, width, height) as term:
            term.start([ARGS.program, "REPORT.TXT"], before="clear; echo start", cwd=work)
            term.wait_for_text(PROMPT[-10:])
            checks.equal(term.lines(), expected_rows(width, height, True),
                         f"{what}: the report and the prompt on the untouched screen")
            # Keys typed during the prompt's pause are discarded: the key goes once it waits.
            term.wait_for_key_prompt(PROMPT[-10:])
            term.send_keys("q")
            checks.equal(term.wait_exit(), 255, f"{what}: exit status")
            checks.true("echo" in term.stty().split(), f"{what}: modes back")
            checks.true(term.cursor()[2], f"{what}: cursor visible")

            # Input not from the terminal: the same report, no prompt.
            term.start([ARGS.program, "REPORT.TXT"], before="clear; echo start", cwd=work,
                       stdin="/dev/null")
            checks.equal(term.wait_exit(), 255, f"{what}, no prompt: exit status")
            rows = expected_rows(width, height, False)
            # The report's last line end moved the cursor down a row, scrolling at the bottom.
            if len(["start", ""] + wrapped(REPORT, width) + [""]) > height:
                rows = rows[1:] + [" " * width]
            checks.equal(term.lines(), rows, f"{what}, no prompt: the report")

    # The least terminal and one with a row more: the whole picture, cursor parked below it.
    picture = counted_picture("REPORT.TXT", 3000, 120)
    for width, height in ((79, 23), (80, 23), (79, 25)):
        what = f"{width}x{height}"
        with Terminal(what, width, height) as term:
            term.start([ARGS.program, "REPORT.TXT"], before="clear", cwd=work)
            checks.equal(term.wait_exit(), 0, f"{what}: exit status")
            rows = term.lines()
            for r in range(1, 22):
                checks.equal(rows[r - 1], picture.row(r)[:width], f"{what}: row {r}")
            checks.equal(rows[21:], [" " * width] * (height - 21), f"{what}: rows below")
            checks.equal(term.cursor()[:2], (22, 1), f"{what}: cursor")
finally:
    shutil.rmtree(work, ignore_errors=True)
checks.finish()
