"""The Windows program end to end, run by --program (a script that starts paginum.exe under wine)
in tmux at 80x25 and with redirected output: the sample's stream by a name in another case, a
drive that does not exist, NUL, the console as the input, the banner, a report with its key
prompt, the interrupt key, a console too small. With --reference PROGRAM (the Linux build)
every redirected run gives that program's bytes and exit status as well.

wine's console is not a terminal: it keeps a screen buffer of its own, takes every byte written
to it, escape sequences included, for a character in a cell, and draws that buffer on the tmux
pane with sequences of its own. Text that fits a row with few sequences comes through as
written; the measuring screen's picture, whose rows hold far more bytes than cells, does not
(rows are cut and written over, colours lost). Nor does it know where the terminal's cursor
stands: it tells the program the top row, so that output which starts below the shell's lines
starts a row too high. Its keyboard is the terminal's, in the terminal's own modes whenever no
read is waiting. A real Windows console interprets the sequences and keeps the cursor, so what
wine cannot show is skipped by name below; the picture's bytes are checked on redirected output,
where wine passes them untouched, and the Linux tests check what those bytes draw."""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # the harness
from harness import Checks, SAMPLE, Terminal, arguments, copy_sample, run_redirected  # noqa: E402
from measuring_screen import expected_stream  # noqa: E402
from wine_console import wait_console_reads  # noqa: E402

ARGS = arguments()
REFERENCE = ARGS.reference
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

TITLE = "Paginumerator v1.00f - Calculates the number of pages to be printed!"
USAGE = "Usage: PAGINUM (name of file)"
PROMPT = "Hit any key to return to system"
# How long a key that must leave the run going is given to end it, where nothing shows that
# wine's console has passed it on and the program dropped it: a negative check. A run that such
# a key did end ends with another status, which the checks after the next key see as well.
INERT = 0.5


def report(message, site="0075"):
    return f"{message} in module PAGINUM  at address 1E5A:{site}"


def report_bytes(message):
    return b"\r\n" + report(message).encode() + b"\r\n"


def skip(what, reason):
    print(f"SKIP {what}: {reason}")


checks = Checks()
work = tempfile.mkdtemp(prefix="paginum-wine-")
with open(SAMPLE, "rb") as f:
    sample = f.read()
lines = sample.split(b"\r\n")[:-1]
copy_sample(work)

# Redirected runs: (arguments, expected bytes, exit status); None is the banner, checked by its
# lines. wine configures no drive Q:. test_wine_names.py tries the names in all their forms.
banner_end = b"\r\n" + USAGE.encode() + b"\r\n"
REDIRECTED = [
    (["report.txt"], expected_stream(b"REPORT.TXT", lines), 0),
    (["NUL"], expected_stream(b"NUL", []), 0),
    (["Q:REPORT.TXT"], report_bytes("Device unavailable"), 255),
    (["missing.txt"], report_bytes("File not found"), 255),
    (["*.TXT"], report_bytes("Bad file name"), 255),
    ([], None, 0),
]

try:
    for args, expected, status in REDIRECTED:
        what = f"redirected {' '.join(args) or 'banner'}"
        began = time.monotonic()
        seen_status, output = run_redirected(ARGS.program, args, cwd=work, timeout=120)
        checks.equal(seen_status, status, f"{what}: exit status")
        if expected is not None:
            checks.true(output == expected, f"{what}: bytes: {output[:60]!r}...{output[-60:]!r}")
        else:
            checks.true(output.startswith(b"\r\n" + TITLE.encode() + b"\r\n") and
                        output.endswith(banner_end), f"{what}: the banner's bytes {output!r}")
        if REFERENCE:
            wanted_status, wanted = run_redirected(REFERENCE, args, cwd=work)
            checks.equal(seen_status, wanted_status, f"{what}: the Linux program's exit status")
            checks.true(output == wanted, f"{what}: the Linux program's bytes")
        print(f"{what}: {time.monotonic() - began:.2f} s")

    with Terminal("windows") as term:
        # The sample on the console: the run ends by itself, with no report.
        term.start([ARGS.program, "report.txt"], before="clear", cwd=work)
        checks.equal(term.wait_exit(timeout=120), 0, "sample on the console: exit status")
        checks.true("in module PAGINUM" not in "\n".join(term.lines()),
                    "sample on the console: no report")
        checks.true(term.cursor()[2], "sample on the console: cursor shown after the end")
        skip("the sample's picture, colours and cursor on the console",
             "wine's console writes the escape sequences into its cells, so rows with more "
             "bytes than columns are cut and overwritten; the bytes are checked redirected")

        # The banner: the rows that hold no sequence come through.
        term.start([ARGS.program], before="clear; echo start", cwd=work)
        checks.equal(term.wait_exit(timeout=60), 0, "banner on the console: exit status")
        rows = [r.rstrip() for r in term.lines()]
        checks.true(USAGE in rows, f"banner on the console: the usage row in {rows[:6]}")
        checks.true(term.cursor()[2], "banner on the console: cursor shown after the end")
        skip("the banner's title row and its place below the shell's lines on the console",
             "wine's console counts the title's colour sequences as columns, and gives the "
             "top row for the cursor")

        # A report and its key prompt, from a cleared screen, where wine's row 1 is right: it
        # waits; Ctrl-C, during the pause and after it, does not end the run; another key
        # does, and is not shown.
        for name, message in (("missing.txt", "File not found"),
                              ("Q:REPORT.TXT", "Device unavailable")):
            what = f"{name} on the console"
            term.start([ARGS.program, name], before="clear", cwd=work)
            term.wait_for_text(PROMPT, timeout=60)
            rows = [r.rstrip() for r in term.lines()]
            checks.equal(rows[:5], ["", report(message), "", PROMPT, ""],
                         f"{what}: the rows from the top")
            term.send_keys("C-c")
            wait_console_reads(term, f"{what}: the wait for a key")
            checks.true(term.running(), f"{what}: waits for a key; Ctrl-C in the pause is inert")
            term.send_keys("C-c")
            time.sleep(INERT)
            checks.true(term.running(), f"{what}: Ctrl-C after the pause does not end the run")
            term.send_keys("-l", "x")
            checks.equal(term.wait_exit(), 255, f"{what}: a key ends it, exit status")
            rows = [r.rstrip() for r in term.lines()]
            # The prompt's row may carry the terminal's own echo of the Ctrl-C typed in the
            # pause; the key itself is not shown, and the line ends after the prompt.
            checks.true(rows[3].startswith(PROMPT) and "x" not in rows[3] and not any(rows[4:]),
                        f"{what}: the key is not shown: {rows[:6]}")
            checks.true(term.cursor()[2], f"{what}: cursor shown after the end")
        skip("no echo of keys typed during the prompt's pause",
             "wine's console leaves its terminal's own echo and line editing on while the "
             "program reads nothing; a Windows console echoes only what its input mode asks")
        skip("Ctrl-C after the pause as the key that ends the prompt",
             "wine's console gets Ctrl-C from its terminal as the interrupt, which the program "
             "drops as it must; passed on as a key, Ctrl-C stops wine's console taking keys")

    # The console as the input, with the output to a file: each line typed counts, as edited
    # with Backspace, and Ctrl-Z then Enter ends the data. The pane's terminal is told to pass
    # Ctrl-C and Ctrl-Z on as keys, as a Windows console's keyboard does; it would turn them
    # into signals for wine.
    with Terminal("con") as term:
        for name in ("con", "CON.TXT"):
            out = os.path.join(term.work, "con.out")
            term.start([ARGS.program, name], before="stty intr undef susp undef; clear",
                       cwd=work, stdout=out)
            wait_console_reads(term, f"{name}: the read of the first line")
            # Backspace edits the line as the console edits it: "firsx", Backspace, "t".
            for keys in (["-l", "firsx"], ["BSpace"], ["-l", "t"], ["Enter"], ["Enter"],
                         ["-l", "last"], ["Enter"]):
                term.send_keys(*keys)
            # Every key taken by wine's console; the run must wait on for more lines.
            term.wait_for(lambda: term.input_queued() == 0, f"{name}: the lines read", timeout=60)
            time.sleep(INERT)
            checks.true(term.running(), f"{name}: waits for more lines")
            term.send_keys("C-z")
            term.send_keys("Enter")
            checks.equal(term.wait_exit(), 0, f"{name}: Ctrl-Z then Enter ends the data")
            with open(out, "rb") as f:
                output = f.read()
            expected = expected_stream(name.upper().encode(), [b"first", b"", b"last"])
            checks.true(output == expected, f"{name}: the stream of three lines: {output[-60:]!r}")
    skip("Ctrl-C as a byte of a line typed on the console",
         "wine's console ends a line read at a Ctrl-C key with no bytes, which ends the data; "
         "a Windows console without processed input puts it in the line")

    # Consoles below the measuring screen's 79x23: the report and the prompt on a cleared
    # screen, nothing drawn; at the least size the run counts as usual.
    for width, height, status in ((78, 25, 255), (80, 22, 255), (79, 23, 0)):
        what = f"{width}x{height} console"
        with Terminal(what, width, height) as term:
            term.start([ARGS.program, "REPORT.TXT"], before="clear", cwd=work)
            if status:
                term.wait_for_text(PROMPT, timeout=60)
                rows = [r.rstrip() for r in term.lines()]
                checks.equal(rows, ["", report("Illegal function call", "0084"), "", PROMPT] +
                             [""] * (height - 4), f"{what}: the report and the prompt alone")
                wait_console_reads(term, f"{what}: the wait for a key")
                term.send_keys("q")
            checks.equal(term.wait_exit(timeout=60), status, f"{what}: exit status")
finally:
    shutil.rmtree(work, ignore_errors=True)
checks.finish()
