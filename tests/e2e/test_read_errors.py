"""Read failures during counting, end to end with standard output redirected: the report comes
last, from the end test or the line read that needed the failing fetch, and exit status 255.
A folder whose listing fails while the name is looked up is a read failure of the open. The
fault library makes the host's read fail for the test's own file and folder only."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, arguments, run_redirected  # noqa: E402

ARGS = arguments()
OPEN, AT_END, READ_LINE = "0075", "02A4", "02BE"
BLOCK = 64 * 1024  # bytes the reader fetches at a time from a file


def report(message, site):
    return b"\r\n" + message.encode() + b" in module PAGINUM  at address 1E5A:" + site.encode() + b"\r\n"


def main():
    checks = Checks()
    if not ARGS.fault_library:
        print("no fault library: nothing to test")
        return
    work = os.path.realpath(tempfile.mkdtemp(prefix="paginum-reads-"))
    try:
        # Lines of 3 bytes leave a line cut by the end of the first block; lines of 4 do not.
        with open(os.path.join(work, "cut.txt"), "wb") as f:
            f.write(b"X\r\n" * (2 * BLOCK // 3))
        with open(os.path.join(work, "whole.txt"), "wb") as f:
            f.write(b"XY\r\n" * (2 * BLOCK // 4))
        # Large enough for the reading threads, whose first read fails: the end test of the
        # first line meets it.
        with open(os.path.join(work, "large.txt"), "wb") as f:
            f.write(b"XY\r\n" * (3 << 20))
        cases = [
            ("LARGE.TXT", "read:EIO", report("Device I/O error", AT_END)),
            ("LARGE.TXT", "read:EACCES", report("Path/File access error", AT_END)),
            ("CUT.TXT", "read:EIO", report("Device I/O error", AT_END)),
            ("CUT.TXT", "read:EACCES", report("Path/File access error", AT_END)),
            ("CUT.TXT", "read:EBUSY", report("Permission denied", AT_END)),
            ("CUT.TXT", "read:EINVAL", report("Path/File access error", AT_END)),
            ("CUT.TXT", "read:EIO:after=1", report("Device I/O error", READ_LINE)),
            ("WHOLE.TXT", "read:EIO:after=1", report("Device I/O error", AT_END)),
            # Not "File not found": the listing ended early, the name may well be there.
            ("WHOLE.TXT", "readdir:EIO", report("Device I/O error", OPEN)),
            ("WHOLE.TXT", "readdir:EOVERFLOW", report("Path/File access error", OPEN)),
        ]
        for name, fault, expected in cases:
            env = dict(os.environ, LD_PRELOAD=os.path.abspath(ARGS.fault_library),
                       PAGINUM_FAULT_DIR=work, PAGINUM_FAULT=fault)
            status, output = run_redirected(ARGS.program, [name], cwd=work, env=env, timeout=120)
            what = f"{name} {fault}"
            checks.true(output.endswith(expected),
                        f"{what}: report at the end\n  expected ...{expected!r}\n  actual   ...{output[-80:]!r}")
            checks.equal(output.count(b" in module PAGINUM "), 1, f"{what}: one report")
            checks.equal(status, 255, f"{what}: exit status")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    checks.finish()


if __name__ == "__main__":
    main()
