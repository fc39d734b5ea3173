"""Names as the PC had them, on the Windows program under wine, with its output redirected.

wine maps drive Z: to / and C: to its prefix's drive_c, and starts the program with the Unix
working directory as the current directory of drive Z:. So Z: is the current drive here, C:
a drive whose current directory is its root, and Q: a drive that does not exist. Each name
goes through the program's own shaping (8.3, upper case) and its lookup without regard to
case; the device names open Windows' own devices. Names with characters outside the ANSI
code page (1252 under wine) open as on Linux, and Windows' own short names (LONGFI~1.TXT, as
`dir /x` lists them) find their files. CON with no console is a device the machine lacks.
With --reference PROGRAM (the Linux build) each of those runs gives that program's bytes for
the same name as well.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # the harness
from harness import Checks, arguments, run_redirected  # noqa: E402
from measuring_screen import expected_stream  # noqa: E402

ARGS = arguments()
REFERENCE = ARGS.reference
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

# Names as typed, whatever the ANSI code page lacks, and the name shown as the Linux build shows
# it: in code page 437 where it has every character (é is 0x82 there, and only a to z are
# upper-cased), else as UTF-8.
wide = os.path.join(work, "wide")
os.mkdir(wide)
UNICODE_NAMES = [
    ("café.txt", "CAFé.TXT".encode("cp437"), [b"un", b"deux"]),
    ("€uro.txt", "€URO.TXT".encode(), [b"one"]),
    ("日本.txt", "日本.TXT".encode(), [b"ichi", b"ni", b"san"]),
]
for name, _, lines in UNICODE_NAMES:
    with open(os.path.join(wide, name), "wb") as f:
        f.write(b"".join(line + b"\r\n" for line in lines))
LONG_NAME, LONG_LINES = "Longfilename.text", [b"a", b"b", b"c", b"d"]
with open(os.path.join(wide, LONG_NAME), "wb") as f:
    f.write(b"".join(line + b"\r\n" for line in LONG_LINES))


def wine_command():
    """The emulator of the wrapper script's last line: what stands before the program's path."""
    with open(ARGS.program) as f:
        last = f.read().strip().splitlines()[-1]
    return last.split()[1:-2]  # past "exec", before the program and "$@"


def short_name(long_name):
    """Windows' own short name of the file, as `dir /x` lists it."""
    # A run through the wrapper first, which leaves a wine server with its services running,
    # so that cmd's output pipe ends with cmd.
    run_redirected(ARGS.program, ["NUL"], cwd=wide)
    listing = subprocess.run([*wine_command(), "cmd", "/c", "dir", "/x"], cwd=wide,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=120).stdout
    found = re.search(rb" (\S{1,12}) " + re.escape(long_name.encode()) + rb"\r?\n", listing)
    return found.group(1).decode() if found else ""


shorter = short_name(LONG_NAME)
checks.true(re.fullmatch(r"[A-Z0-9_]{1,8}~\S*", shorter or "-") is not None,
            f"dir /x lists a short name for {LONG_NAME} ({shorter!r})")
table = [(name, shown, lines) for name, shown, lines in UNICODE_NAMES]
if shorter:
    table.append((shorter, shorter.upper().encode(), LONG_LINES))
for name, shown, lines in table:
    status, output = run_redirected(ARGS.program, [name], cwd=wide)
    checks.equal(status, 0, f"{name}: exit status")
    checks.equal(output, expected_stream(shown, lines), f"{name}: the stream of its lines")
    if REFERENCE and name != shorter:
        checks.equal(run_redirected(REFERENCE, [name], cwd=wide), (status, output),
                     f"{name}: as the Linux build counts it")
if REFERENCE and shorter:
    # Linux keeps no short names: the Linux build forms the alias itself, as Windows does its
    # short names where the disk keeps none, and counts the same bytes under it.
    status, output = run_redirected(REFERENCE, ["longfi~1.tex"], cwd=wide)
    windows_status, windows_output = run_redirected(ARGS.program, [shorter], cwd=wide)
    checks.equal((windows_status, without_name(windows_output)), (status, without_name(output)),
                 f"{shorter}: as the Linux build counts the same bytes under LONGFI~1.TEX")

# The console as a file where there is no console (no terminal on Linux): a device the
# machine lacks, as on Linux.
status, output = run_redirected(ARGS.program, ["CON"], cwd=work)
checks.equal((status, output), (255, report("Device unavailable")), "CON without a console")
if REFERENCE:
    checks.equal(run_redirected(REFERENCE, ["CON"], cwd=work), (status, output),
                 "CON without a console: as the Linux build reports it")

shutil.rmtree(work, ignore_errors=True)
checks.finish()
