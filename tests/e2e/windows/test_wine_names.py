"""Names as the PC had them, on the Windows program under wine, with its output redirected.

wine maps drive Z: to / and C: to its prefix's drive_c, and starts the program with the Unix
working directory as the current directory of drive Z:. So Z: is the current drive here, C:
a drive whose current directory is its root, and Q: a drive that does not exist. Each name
goes through the program's own shaping (8.3, upper case) and its lookup without regard to
case; the device names open Windows' own devices.
"""

import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # the harness
from harness import Checks, arguments, run_redirected  # noqa: E402
from measuring_screen import expected_stream  # noqa: E402

ARGS = arguments()
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-wine-names-")
os.mkdir(os.path.join(work, "Letters"))
with open(os.path.join(work, "Letters", "January.Letter"), "wb") as f:
    f.write(b"Dear all,\r\n\r\nsee you.\r\n")
LINES = [b"Dear all,", b"", b"see you."]


def report(message):
    return f"\r\n{message} in module PAGINUM  at address 1E5A:0075\r\n".encode()


def without_name(stream):
    """The stream without the name it shows, which a long name puts on a line of its own."""
    return re.sub(rb"INPUT FILE NAME : (?:\r\n)?[^\r]+\r\n", b"INPUT FILE NAME : \r\n", stream)


def windows_path(*parts):
    return "Z:" + os.path.join(work, *parts).replace("/", "\\")


# Names that find the file: its 8.3 form in any case, through "\" or "/", from the current
# directory of the current drive or from the root of drive Z:.
found = [
    "letters\\january.let",
    "LETTERS/JANUARY.LET",
    "Letters\\..\\letters\\.\\January.Let",
    "z:letters\\january.let",
    windows_path("Letters", "January.Let"),
]
for name in found:
    status, output = run_redirected(ARGS.program, [name], cwd=work)
    checks.equal(status, 0, f"{name}: exit status")
    checks.true(without_name(output) == without_name(expected_stream(b"X", LINES)),
                f"{name}: the stream of its three lines ({output[-120:]!r})")

# The device names in any directory and with any extension: NUL gives no lines.
for name in ["NUL", "nul.txt", "letters\\NUL"]:
    status, output = run_redirected(ARGS.program, [name], cwd=work)
    checks.equal(status, 0, f"{name}: exit status")
    checks.true(output == expected_stream(name.upper().encode(), []),
                f"{name}: the stream of no lines ({output[-120:]!r})")

# Refusals, each with its report.
refused = [
    ("letters\\missing.txt", "File not found"),
    ("nosuch\\january.let", "Path not found"),
    ("letters\\january.let\\x", "Path not found"),
    ("nosuch\\nul", "Path not found"),  # the directory of a device name must exist too
    ("letters", "Path/File access error"),  # a directory
    ("c:letters\\january.let", "Path not found"),  # drive C is real: from its own root
    ("Q:JANUARY.LET", "Device unavailable"),
    ("@:JANUARY.LET", "Device unavailable"),
]
for name, message in refused:
    status, output = run_redirected(ARGS.program, [name], cwd=work)
    checks.equal((status, output), (255, report(message)), f"{name}: status and report")

shutil.rmtree(work, ignore_errors=True)
checks.finish()
