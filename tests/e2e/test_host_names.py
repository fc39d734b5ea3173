"""Names that do not convert to code page 437 (a UTF-8 name with characters it lacks, a Latin-1
name) in a UTF-8 directory: the name is used as its bytes and finds the entry with the same
bytes, in every directory on the way; the screen shows those bytes as code page 437 glyphs."""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments, run_redirected  # noqa: E402
from measuring_screen import compare, counted_picture  # noqa: E402

ARGS = arguments()
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-names-").encode()

NIHON = "\u65e5\u672c".encode()  # 日本
CASES = [
    # (path as typed, path on the host, lines)
    (NIHON + b".txt", NIHON + b".txt", 2),
    ("\u20acuro.txt".encode(), "\u20acuro.txt".encode(), 3),  # €uro.txt
    (b"caf\xe9.txt", b"caf\xe9.txt", 4),  # Latin-1
    (b"CAF\xe9.TXT", b"caf\xe9.txt", 4),  # its ASCII letters in any case
    (NIHON + b"/" + NIHON + b".txt", NIHON + b"/" + NIHON + b".txt", 5),
    (NIHON + b"/caf\xe9.txt", NIHON + b"/caf\xe9.txt", 6),
]


def upper_ascii(name):
    return bytes(c - 32 if 0x61 <= c <= 0x7A else c for c in name)


try:
    os.makedirs(os.path.join(work, NIHON))
    for _, host, lines in CASES:
        with open(os.path.join(work, host), "wb") as f:
            f.write(b"x\r\n" * lines)

    for typed, _, lines in CASES:
        what = repr(typed)
        status, output = run_redirected(ARGS.program, [os.fsdecode(typed)], cwd=work)
        checks.equal(status, 0, f"{what}: found, exit status")
        checks.true(b" " + str(lines).encode() + b" \r\n" in output, f"{what}: {lines} lines")

    # A name that only looks alike is not found.
    status, output = run_redirected(ARGS.program, ["caf\u00e9.txt"], cwd=work)
    checks.equal((status, output.strip()), (255, b"File not found in module PAGINUM  at address "
                                                 b"1E5A:0075"), "caf\u00e9 in UTF-8: not found")
    status, output = run_redirected(ARGS.program, ["\u65e5/x.txt"], cwd=work)
    checks.equal(status, 255, "a directory that only starts alike: not found")

    # On the screen the name shows as the glyphs of its bytes.
    with Terminal("names") as term:
        typed, _, lines = CASES[4]
        term.start([ARGS.program, os.fsdecode(typed)], before="clear", cwd=os.fsdecode(work))
        checks.equal(term.wait_exit(), 0, "on the screen: exit status")
        shown = upper_ascii(typed).decode("cp437")
        compare(checks, term, counted_picture(shown, lines, 0), "on the screen")
finally:
    shutil.rmtree(work, ignore_errors=True)
checks.finish()
