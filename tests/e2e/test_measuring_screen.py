"""The measuring screen on a real terminal: the sample report's picture in its colours, the
empty file, page-count boundaries, long and lower-case names, a read failure mid-count, and the
bytes of a redirected run."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Checks, Terminal, arguments, copy_sample,  # noqa: E402
                     file_writer, run_redirected)
from measuring_screen import (compare, counted_picture, expected_stream,  # noqa: E402
                              layout_picture)

ARGS = arguments()
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-measure-")


write = file_writer(work)


def measure(args, expected, what, rows=range(1, 26)):
    with Terminal(what.replace(" ", "-")) as t:
        t.start([ARGS.program, *args], before="clear", cwd=work)
        status = t.wait_exit()
        checks.equal(status, 0, f"{what}: exit status")
        compare(checks, t, expected, what, rows)
        checks.equal(t.cursor()[:2], (22, 1), f"{what}: cursor")


# The sample report, typed in lower case: the name is shown and opened upper-cased.
copy_sample(work)
report = counted_picture("REPORT.TXT", 3000, 120)
checks.equal(report.row(6)[:61], "\u25ba PAGINUMERATOR   : 3000               # OF BLANK LINES: 120 ",
             "the expected picture itself")
measure(["report.txt"], report, "sample report")

# Page counts at the boundaries: an exact multiple counts one page more.
for lines in (49, 50, 100):
    write(f"L{lines}.TXT", b"x\r\n" * lines)
    measure([f"L{lines}.TXT"], counted_picture(f"L{lines}.TXT", lines, 0), f"{lines} lines")

# No line at all: the layout stands, every number slot stays blank.
write("EMPTY.TXT", b"")
measure(["EMPTY.TXT"], layout_picture("EMPTY.TXT"), "empty file")

# A 61-character name does not fit after its label and starts whole at row 9, column 1.
# Names are shaped to eight plus three characters a component, so the length is in the folders.
folders = "/".join(["ABCDEFGH"] * 6)
os.makedirs(os.path.join(work, folders))
long_name = folders + "/ABC.TXT"
write(long_name, b"\r\n")
measure([long_name], counted_picture(long_name, 1, 1), "61-character name")

# A read failure during the count: the partly drawn display stays, the report follows.
if ARGS.fault_library:
    # Larger than one read block, so that the second read fails mid-count.
    write("FAULTY.TXT", b"line\r\n" * 100_000)
    with Terminal("read-fault") as t:
        # Input from /dev/null: no key prompt after the report.
        t.start([ARGS.program, "FAULTY.TXT"], before="clear", cwd=work, stdin="/dev/null",
                env={"LD_PRELOAD": os.path.abspath(ARGS.fault_library), "PAGINUM_FAULT": "read:EIO:after=1",
                     "PAGINUM_FAULT_DIR": work})
        status = t.wait_exit()
        checks.equal(status, 255, "read fault: exit status")
        lines = t.lines()
        checks.true(lines[5].startswith("\u25ba PAGINUMERATOR   : "), "read fault: layout stays")
        # The last number's line end left the cursor on row 19; the report's own line end
        # puts it on row 20, over the frame.
        report = "Device I/O error in module PAGINUM  at address 1E5A:02BE"
        checks.equal(lines[19][:len(report) + 1], report + "\u2666",
                     "read fault: report below the display:\n" + "\n".join(lines))
        checks.equal(lines[10][:14], "\u25ba  50     219 ", "read fault: last complete pass")
else:
    print("SKIP read fault: no fault library built")


write("SMALL.TXT", b"first\r\n\r\nthird")
status, output = run_redirected(ARGS.program, ["small.txt"], cwd=work)
checks.equal(status, 0, "redirected: exit status")
checks.equal(output, expected_stream(b"SMALL.TXT", [b"first", b"", b"third"]), "redirected bytes")

shutil.rmtree(work, ignore_errors=True)
checks.finish()
