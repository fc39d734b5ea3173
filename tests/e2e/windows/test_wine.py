"""The Windows program under wine, in tmux at 80x25 and with its output redirected.

wine's console, started from a Unix terminal, does not interpret escape sequences: it puts
their characters as text into its own 80-column buffer, which it passes on to the terminal,
and it takes the cursor at start to be on row 1. So in the pane only what is plain text from a
cleared screen is checked (the reports, the key prompt, the too-small console); the picture
and the banner are checked as redirected bytes, against the expected stream and, with
--reference PROGRAM (the Linux build), against the Linux program's own bytes and statuses.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # the harness
from harness import Checks, Terminal, arguments, run_redirected  # noqa: E402
from measuring_screen import expected_stream  # noqa: E402

ARGS = arguments()
parser = argparse.ArgumentParser()
parser.add_argument("--reference", default="")
REFERENCE = parser.parse_known_args()[0].reference
REFERENCE = os.path.abspath(REFERENCE) if REFERENCE else ""
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-wine-")
shutil.copy(os.path.join(REPO, "samples", "REPORT.TXT"), os.path.join(work, "REPORT.TXT"))

NOT_FOUND = "File not found in module PAGINUM  at address 1E5A:0075"
PROMPT = "Hit any key to return to system"


def sample_texts():
    with open(os.path.join(work, "REPORT.TXT"), "rb") as f:
        return f.read().split(b"\r\n")[:-1]


# Redirected: the sample through a name in another case, the banner, the null device, a
# drive that does not exist, a file that does not exist.
redirected_runs = [
    ("the sample by a lower-case name", ["report.txt"]),
    ("the banner", []),
    ("the null device", ["NUL"]),
    ("a drive that does not exist", ["Q:REPORT.TXT"]),
    ("a file that does not exist", ["NOSUCH.TXT"]),
]
outcomes = {what: run_redirected(ARGS.program, args, cwd=work) for what, args in redirected_runs}
status, output = outcomes["the sample by a lower-case name"]
checks.equal(status, 0, "the sample: exit status")
checks.true(output == expected_stream(b"REPORT.TXT", sample_texts()),
            f"the sample: the stream of its lines ({len(output)} bytes)")
status, output = outcomes["the null device"]
checks.equal(status, 0, "NUL: exit status")
checks.true(output == expected_stream(b"NUL", []), f"NUL: the stream of no lines: {output[-80:]!r}")
status, output = outcomes["a drive that does not exist"]
checks.equal(status, 255, "Q:: exit status")
checks.true(output.endswith(b"\r\nDevice unavailable in module PAGINUM  at address 1E5A:0075\r\n"),
            f"Q:: the report: {output[-80:]!r}")
status, output = outcomes["a file that does not exist"]
checks.equal((status, output), (255, ("\r\n" + NOT_FOUND + "\r\n").encode()),
             "a missing file: status and report")
if REFERENCE:
    for what, args in redirected_runs:
        checks.equal(outcomes[what], run_redirected(REFERENCE, args, cwd=work),
                     f"{what}: the same status and bytes as the reference")
else:
    print("no --reference: compared with the expected streams only")

# In the pane: the report and its key prompt, which waits; Ctrl-C there does nothing (wine
# makes it a console event, which the program drops, not a key); another key ends the run.
with Terminal("wine-report") as term:
    term.start([ARGS.program, "NOSUCH.TXT"], before="clear", cwd=work)
    term.wait_for_text(PROMPT, timeout=60)
    rows = [r.rstrip() for r in term.lines()]
    checks.equal(rows[:4], ["", NOT_FOUND, "", PROMPT], "report: the rows from the top")
    term.send_keys("C-c")
    time.sleep(2)
    checks.true(term.running(), "report: Ctrl-C does not end the key prompt")
    term.send_keys("x")
    checks.equal(term.wait_exit(timeout=30), 255, "report: exit status after a key")
    rows = [r.rstrip() for r in term.lines()]
    checks.equal(rows[4], "", "report: the key is not shown and the line ends after the prompt")

# A console smaller than the picture needs: the same "Illegal function call", with the prompt.
with Terminal("wine-small", width=78, height=25) as term:
    term.start([ARGS.program, "REPORT.TXT"], before="clear", cwd=work)
    term.wait_for_text(PROMPT, timeout=60)
    text = "\n".join(term.lines())
    checks.true("Illegal function call in module PAGINUM" in text, "78x25: the report")
    term.send_keys("x")
    checks.equal(term.wait_exit(timeout=30), 255, "78x25: exit status")

shutil.rmtree(work, ignore_errors=True)
checks.finish()
