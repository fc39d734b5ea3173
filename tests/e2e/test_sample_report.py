"""The sample report end to end. With standard output redirected the program writes the stream
of the report's 3,000 lines and ends with status 0. With --reference PROGRAM (another build of
paginum: the native one beside a cross-built program, or the one beside a package's), both
give the same bytes and exit status, and the same picture, colours and cursor at 80x25."""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, Terminal, arguments, run_redirected  # noqa: E402
from measuring_screen import expected_stream  # noqa: E402

ARGS = arguments()
parser = argparse.ArgumentParser()
parser.add_argument("--reference", default="")
REFERENCE = parser.parse_known_args()[0].reference
REFERENCE = os.path.abspath(REFERENCE) if REFERENCE else ""
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-sample-")


def difference(actual, expected):
    """Where two byte strings part, for a failure message that stays short."""
    at = next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b),
              min(len(actual), len(expected)))
    return (f"{len(actual)} bytes for {len(expected)}, first difference at {at}: "
            f"{actual[at:at + 24]!r} for {expected[at:at + 24]!r}")


def screen(program):
    """(exit status, rows, cells, cursor) of a run on the sample in an 80x25 pane."""
    with Terminal("sample") as t:
        t.start([program, "report.txt"], before="clear", cwd=work)
        status = t.wait_exit(timeout=120)
        cells = [[(c.char, c.colours(), c.blink) for c in row] for row in t.cells()]
        return status, t.lines(), cells, t.cursor()


sample = os.path.join(work, "REPORT.TXT")
shutil.copy(os.path.join(REPO, "samples", "REPORT.TXT"), sample)
with open(sample, "rb") as f:
    data = f.read()
# Plain CR LF text: the lines are the texts between the line ends.
texts = data.split(b"\r\n")
checks.equal(texts[-1], b"", "the sample ends with a line end")
texts = texts[:-1]
checks.equal((len(texts), texts.count(b"")), (3000, 120), "the sample's lines and empty lines")

status, output = run_redirected(ARGS.program, ["report.txt"], cwd=work)
checks.equal(status, 0, "redirected: exit status")
expected = expected_stream(b"REPORT.TXT", texts)
checks.true(output == expected, "redirected: the stream of the sample's lines: "
            + difference(output, expected))

if REFERENCE:
    reference_status, reference_output = run_redirected(REFERENCE, ["report.txt"], cwd=work)
    checks.equal(status, reference_status, "redirected: the reference's exit status")
    checks.true(output == reference_output, "redirected: the reference's bytes: "
                + difference(output, reference_output))
    seen, wanted = screen(ARGS.program), screen(REFERENCE)
    checks.equal(seen[0], wanted[0], "in the terminal: the reference's exit status")
    for row in range(len(wanted[1])):
        checks.equal(seen[1][row], wanted[1][row], f"in the terminal: row {row + 1}")
        wrong = [c + 1 for c, cell in enumerate(wanted[2][row]) if seen[2][row][c] != cell]
        checks.true(not wrong, f"in the terminal: colours of row {row + 1} differ at {wrong[:8]}")
    checks.equal(seen[3], wanted[3], "in the terminal: the reference's cursor")
else:
    print("no --reference: compared with the expected stream only")

shutil.rmtree(work, ignore_errors=True)
checks.finish()
