"""Every way the open or the close of the named file can fail, end to end with standard output
redirected: the exact report bytes and exit status 255. Host errors come from the fault
library, which makes one call fail for files under the test's own directory only."""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, arguments, run_redirected  # noqa: E402

ARGS = arguments()
OPEN, CLOSE = "0075", "0351"


def report(message, site):
    return b"\r\n" + message.encode() + b" in module PAGINUM  at address 1E5A:" + site.encode() + b"\r\n"


def run(work, name, fault=None):
    env = dict(os.environ)
    if fault:
        env.update(LD_PRELOAD=os.path.abspath(ARGS.fault_library), PAGINUM_FAULT_DIR=work, PAGINUM_FAULT=fault)
    return run_redirected(ARGS.program, [name], cwd=work, env=env, timeout=60)


def main():
    checks = Checks()
    work = os.path.realpath(tempfile.mkdtemp(prefix="paginum-files-"))
    try:
        with open(os.path.join(work, "report.txt"), "wb") as f:
            f.write(b"ONE\r\nTWO\r\n")
        os.mkdir(os.path.join(work, "letters"))

        real = [
            ("report.txt", None, b""),
            ("LETTERS", None, report("Path/File access error", OPEN)),
            ("MISSING\\REPORT.TXT", None, report("Path not found", OPEN)),
            ("REPORT.TXT\\X", None, report("Path not found", OPEN)),
            ("MISSING.TXT", None, report("File not found", OPEN)),
            ("MISSING\\NUL", None, report("Path not found", OPEN)),
            ("NUL", None, b""),
            ("letters\\nul.txt", None, b""),
            ("CON", None, report("Device unavailable", OPEN)),  # no terminal to open
            ("Q:REPORT.TXT", None, report("Device unavailable", OPEN)),
            ("*.TXT", None, report("Bad file name", OPEN)),
            ("A.B.C", None, report("Bad file name", OPEN)),
            ("LPT1:", None, report("Bad file mode", OPEN)),
            ("PIPE:", None, report("Feature removed", OPEN)),
        ]
        injected = [
            ("open:ENOENT", "File not found", OPEN),
            ("open:ENOTDIR", "Path not found", OPEN),
            ("open:EACCES", "Path/File access error", OPEN),
            ("open:EPERM", "Path/File access error", OPEN),
            ("open:EMFILE", "Too many files", OPEN),
            ("open:ENFILE", "Too many files", OPEN),
            ("open:EBUSY", "Permission denied", OPEN),
            ("open:ETXTBSY", "Permission denied", OPEN),
            ("open:ENOMEM", "Out of memory", OPEN),
            ("open:ENOMEDIUM", "Disk not ready", OPEN),
            ("open:EMEDIUMTYPE", "Disk-media error", OPEN),
            ("open:EIO", "Device I/O error", OPEN),
            ("open:ENXIO", "Device unavailable", OPEN),
            ("open:ENODEV", "Device unavailable", OPEN),
            ("open:ELOOP", "File not found", OPEN),
            ("close:EIO", "Device I/O error", CLOSE),
            ("close:EBADF", "Path/File access error", CLOSE),
            ("close:EBUSY", "Permission denied", CLOSE),
        ]
        cases = real + [("REPORT.TXT", fault, report(message, site)) for fault, message, site in injected]
        for name, fault, expected in cases:
            if fault and not ARGS.fault_library:
                continue
            if fault in ("open:ENOMEDIUM", "open:EMEDIUMTYPE") and "MEDIUM_ERRNO" in ARGS.host_lacks:
                print(f"SKIP {fault}: the build's host has no such errno")
                continue
            status, output = run(work, name, fault)
            what = f"{name} {fault or ''}".strip()
            if not expected:
                checks.true(b" in module PAGINUM " not in output, f"{what}: no report")
            elif CLOSE.encode() in expected:
                # The measuring screen comes first; the report ends the output.
                checks.true(output.endswith(expected) and output.count(b" in module ") == 1,
                            f"{what}: report\n  expected ...{expected!r}\n  actual   ...{output[-80:]!r}")
            else:
                checks.equal(output, expected, f"{what}: report")  # before the screen is touched
            checks.equal(status, 255 if expected else 0, f"{what}: exit status")

        # A terminal that refuses raw mode.
        if ARGS.fault_library:
            master, slave = os.openpty()
            os.symlink(os.ttyname(slave), os.path.join(work, "terminal"))
            status, output = run(work, "TERMINAL", "tcsetattr:EIO")
            checks.equal(output, report("Device I/O error", OPEN), "terminal without raw mode: report")
            checks.equal(status, 255, "terminal without raw mode: exit status")
            os.close(master)
            os.close(slave)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    checks.finish()


if __name__ == "__main__":
    main()
