"""Counts past the seven-digit range, on generated files that are never kept: 10,000,000 empty
lines show the exponent form over the tail of the older text; 16,777,300 lines stop growing at
16,777,216 and give six-digit page counts that reach over the frame's right edge."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments  # noqa: E402
from measuring_screen import compare, counted_picture  # noqa: E402

ARGS = arguments()
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-large-")


def run(name, data, what, timeout):
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)
    t = Terminal(what.replace(" ", "-"))
    t.start([ARGS.program, name], before="clear", cwd=work)
    checks.equal(t.wait_exit(timeout=timeout), 0, f"{what}: exit status")
    os.remove(os.path.join(work, name))
    return t


# CR alone ends a line, so every byte is an empty line.
with run("TENMILL.TXT", b"\r" * 10_000_000, "ten million", 600) as t:
    expected = counted_picture("TENMILL.TXT", 10_000_000, 10_000_000)
    # " 9999999 " stood there before; " 1E+07 " leaves its last two cells.
    expected.put(6, 27, "9 ", (15, 0))
    expected.put(6, 64, "9 ", (15, 0))
    compare(checks, t, expected, "ten million", rows=range(1, 21))
    checks.equal(t.lines()[5][19:28], " 1E+07 9 ", "ten million: line count slot")
    checks.equal(t.lines()[5][56:65], " 1E+07 9 ", "ten million: empty count slot")

with run("SATURATE.TXT", b"x\r" * 16_777_300, "saturated", 900) as t:
    # Single counters stop at 16,777,216; the page counts come from that value.
    expected = counted_picture("SATURATE.TXT", 16_777_216, 0)
    compare(checks, t, expected, "saturated", rows=range(1, 21))
    lines = t.lines()
    checks.equal(lines[5][19:33], " 1.677722E+07 ", "saturated: line count")
    checks.equal(lines[10][9:17], " 335545 ", "saturated: 50 lines a page")
    for row in range(11, 19):
        checks.true(lines[row - 1][78] == " ", f"saturated: row {row} column 79 covered")

shutil.rmtree(work, ignore_errors=True)
checks.finish()
