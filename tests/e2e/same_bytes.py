"""Another build of paginum against this machine's: both programs on the same inputs with
standard output redirected, the same bytes and exit status for each. The inputs are those the
tests use: the sample, an empty file, files with every kind of line end, the longest line and
one byte more, a Ctrl-Z, NUL bytes, 17 million empty lines, 256 MiB of lines (read by the
threads), a sparse file of 1 GiB, and names that open nothing, a directory, a device and no
name at all.

    python3 tests/e2e/same_bytes.py --program OTHER --reference build/release/paginum"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, arguments, copy_sample, file_writer, run_redirected  # noqa: E402

ARGS = arguments()
if not ARGS.reference:
    sys.exit("same_bytes.py: --reference names the build whose bytes this one must match")
REFERENCE = ARGS.reference
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-same-bytes-")


write = file_writer(work)


def lines_of(total):
    """CR LF lines of 0 to 120 bytes, `total` bytes or a little more."""
    block = b"".join(b"x" * (n % 121) + b"\r\n" for n in range(997))
    return block * (total // len(block) + 1)


copy_sample(work)
write("EMPTY.TXT", b"")
write("NOEND.TXT", b"one line with no end")
write("CRONLY.TXT", b"a\rb\r\rc\r")
write("LFONLY.TXT", b"a\nb\n\nc\n")
write("MIXED.TXT", b"a\r\n\r\nb\n\rc\r\r\nd\n\n")
write("LONGEST.TXT", b"y" * 32766 + b"\r\n" + b"z\r\n")
write("TOOLONG.TXT", b"y" * 32767 + b"\r\n")
write("CTRLZ.TXT", b"before\r\n\x1aafter\r\n")
write("NULS.TXT", b"\0" * 100 + b"\r\n" + b"\0\r\n")
write("BLANKS.TXT", b"\r\n" * 17_000_000)
write("LINES.TXT", lines_of(256 << 20))
with open(os.path.join(work, "SPARSE.BIN"), "wb") as f:
    f.truncate(1 << 30)
os.mkdir(os.path.join(work, "FOLDER"))



def parting(actual, expected):
    """Where two byte strings part."""
    return next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b),
                min(len(actual), len(expected)))


cases = [[name] for name in sorted(os.listdir(work))] + [
    [], ["MISSING.TXT"], ["quarterly.txt"], ["A+B.TXT"], ["NUL"], ["two", "words.txt"],
]
statuses = set()
for case in cases:
    status, output = run_redirected(ARGS.program, case, cwd=work)
    wanted_status, wanted = run_redirected(REFERENCE, case, cwd=work)
    statuses.add(wanted_status)
    what = " ".join(case) or "no argument"
    checks.equal(status, wanted_status, f"{what}: exit status")
    checks.true(output == wanted, f"{what}: the reference's {len(wanted)} bytes" + (
        "" if output == wanted else
        f": {len(output)} bytes, first difference at {parting(output, wanted)}"))
# The inputs reach both a finished count and the reports.
checks.equal(statuses, {0, 255}, "the reference's exit statuses")
print(f"{len(cases)} inputs run by both programs")

shutil.rmtree(work, ignore_errors=True)
checks.finish()
