"""Entries whose names do not fit the 8.3 form are reached by their short aliases (QUARTE~1.TXT
for quarterly.txt, numbered in the byte order of the names), in every directory on the way and
in the terminal as in redirected output; the long name typed keeps its error, and a real name
that looks like an alias is found before any alias."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments, run_redirected  # noqa: E402
from measuring_screen import compare, counted_picture  # noqa: E402

ARGS = arguments()
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-aliases-")

FILES = {
    # path on the host: lines
    "quarterly.txt": 2,
    "Quarterly report.txt": 3,  # before "quarterly.txt" in byte order: ~1
    "CMakeLists.txt": 4,
    ".profile": 5,
    "Line rules/line-rules.md": 6,
    "real/quarterly.txt": 7,
    "real/QUARTE~1.TXT": 8,  # a real name: the alias of quarterly.txt moves on to ~2
}
CASES = [
    # (name as typed, lines)
    ("QUARTE~1.TXT", 3),
    ("quarte~2.txt", 2),
    ("cmakel~1.txt", 4),
    ("PROFIL~1", 5),
    ("LINERU~1/LINE-R~1.MD", 6),
    ("real\\quarte~1.txt", 8),
    ("real\\QUARTE~2.TXT", 7),
]

try:
    for path, lines in FILES.items():
        os.makedirs(os.path.join(work, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(work, path), "wb") as f:
            f.write(b"x\r\n" * lines)

    for typed, lines in CASES:
        status, output = run_redirected(ARGS.program, [typed], cwd=work)
        checks.equal(status, 0, f"{typed}: found, exit status")
        checks.true(b" " + str(lines).encode() + b" \r\n" in output,
                    f"{typed}: {lines} lines in {output[-200:]!r}")

    for typed, message in [("quarterly.txt", b"Bad file name"),
                           ("QUARTE~3.TXT", b"File not found"),
                           ("real\\QUARTE~3.TXT", b"File not found")]:
        status, output = run_redirected(ARGS.program, [typed], cwd=work)
        checks.equal((status, output.strip()),
                     (255, message + b" in module PAGINUM  at address 1E5A:0075"), typed)

    # On the screen the alias shows as typed, upper-cased.
    with Terminal("aliases") as term:
        term.start([ARGS.program, "lineru~1/line-r~1.md"], before="clear", cwd=work)
        checks.equal(term.wait_exit(), 0, "on the screen: exit status")
        compare(checks, term, counted_picture("LINERU~1/LINE-R~1.MD", 6, 0), "on the screen")
finally:
    shutil.rmtree(work, ignore_errors=True)
checks.finish()
