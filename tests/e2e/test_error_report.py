"""The error report: its exact bytes on redirected output, its place on the console, and an
end without a prompt whenever either standard stream is not the console."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments, run_redirected  # noqa: E402

REPORT_LINE = "File not found in module PAGINUM  at address 1E5A:0075"
REPORT_BYTES = b"\r\n" + REPORT_LINE.encode() + b"\r\n"
PROMPT = "Hit any key to return to system"

ARGS = arguments()
checks = Checks()

# No terminal at all: the report alone on standard output, no wait. The banner, which never
# waits, is timed in the same run: a wait for a key or for a terminal's answer (2 s at most)
# would stand out against it however busy the machine is.
began = time.monotonic()
status, output = run_redirected(ARGS.program, ["missing.txt"])
report_took = time.monotonic() - began
checks.equal(status, 255, "no terminal: exit status")
checks.equal(output, REPORT_BYTES, "no terminal: the output is exactly the report")

began = time.monotonic()
status, _ = run_redirected(ARGS.program, [])
banner_took = time.monotonic() - began
checks.equal(status, 0, "banner run: exit status")
checks.true(report_took < 1.5 + 3 * banner_took,
            f"no terminal: no wait (the report took {report_took:.2f} s, the banner "
            f"{banner_took:.2f} s)")

# A reader that has gone away: the lost report does not turn into death by SIGPIPE.
reader, writer = os.pipe()
os.close(reader)
result = subprocess.run([ARGS.program, "missing.txt"], stdout=writer, stdin=subprocess.DEVNULL,
                        start_new_session=True, timeout=30)
os.close(writer)
checks.equal(result.returncode, 255, "closed pipe on standard output: exit status")

with Terminal("report") as term:
    # Standard output to a file from a terminal: the file holds the report, the screen nothing.
    out = os.path.join(term.work, "out.txt")
    term.start([ARGS.program, "missing.txt"], before="clear", stdout=out)
    checks.equal(term.wait_exit(), 255, "output to a file: exit status without a key")
    with open(out, "rb") as f:
        checks.equal(f.read(), REPORT_BYTES, "output to a file: the file is exactly the report")
    checks.equal("".join(term.lines()).strip(), "", "output to a file: nothing on the screen")
    checks.true("echo" in term.stty().split() and "icanon" in term.stty().split(),
                "output to a file: terminal modes back")

    # Standard input from the null device: the report on the screen, no prompt, no wait.
    term.start([ARGS.program, "missing.txt"], before="clear; echo start", stdin="/dev/null")
    checks.equal(term.wait_exit(), 255, "input from /dev/null: exit status without a key")
    rows = [r.rstrip() for r in term.lines()]
    checks.equal(rows[:4], ["start", "", REPORT_LINE, ""], "input from /dev/null: report on screen")
    checks.true(PROMPT not in "\n".join(rows), "input from /dev/null: no prompt")

    # From the last row the report scrolls the screen up like any console output.
    term.start([ARGS.program, "missing.txt"], before="clear; seq 1 30", stdin="/dev/null")
    checks.equal(term.wait_exit(), 255, "from the last row: exit status")
    rows = [r.rstrip() for r in term.lines()]
    checks.equal(rows[21:24], ["30", "", REPORT_LINE], "from the last row: report scrolled into view")

checks.finish()
