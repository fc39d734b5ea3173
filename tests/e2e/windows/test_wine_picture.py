"""The Windows program's picture, as a console that interprets escape sequences shows it: the
test build --console-capture (the program with a copy of its console writes, and a console size
of the test's choosing) runs under wine in tmux at 80x25, and the bytes it hands to the console
are drawn by another tmux pane (rendered_console.py), since wine's own console keeps escape
sequences as text. The drawn screen must be the measuring screen, glyphs and colours: while a
count of lines typed on the console (CON) waits for more, at its end with the cursor, for the
sample, and after the console's window changes size under a running count; and the banner, a
report with its key prompt and a console too small show their rows. With --reference PROGRAM
(the Linux build) each of those screens is also the Linux program's, in a tmux pane of its own
given the same input, cell by cell, and the cursor with it.

The lines come from the console because a count there waits for the next line in the console's
own wait, which paints what the picture owes first and looks at the console's size; so does a
serial port's (wine's COM4 led to a pseudo-terminal), checked at the end with a FIFO's, which
no look reaches: it is read with the picture painted first.
"""

import os
import shlex
import shutil
import sys
import re
import tempfile
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))  # the harness
from harness import Checks, Terminal, arguments, waits_for_input, wait_until  # noqa: E402
from measuring_screen import COPYRIGHT, TITLE, compare, counted_picture  # noqa: E402
from rendered_console import RenderedConsole  # noqa: E402
from wine_console import wait_console_reads  # noqa: E402

ARGS = arguments()  # this script starts the test build, not --program
if not ARGS.console_capture:
    sys.exit("test_wine_picture.py: --console-capture names the test build it runs")
CAPTURE = ARGS.console_capture
REFERENCE = ARGS.reference
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))

USAGE = "Usage: PAGINUM (name of file)"
PROMPT = "Hit any key to return to system"


def report(message, site="0075"):
    return f"{message} in module PAGINUM  at address 1E5A:{site}"


# A program under wine takes a while to start and end, more so on a busy machine.
WINE_WITHIN = 120

checks = Checks()


def windows_path(path):
    """A Unix path as the Windows program names it: wine's drive Z: is the root."""
    return "Z:" + path.replace("/", "\\")


def wine_prefix():
    """The wine prefix that the test build's wrapper runs in."""
    with open(CAPTURE) as f:
        return re.search(r"WINEPREFIX=(\S+)", f.read()).group(1)


def cells_of(term):
    return [[(c.char, c.foreground, c.background, c.blink) for c in row] for row in term.cells()]


def paste(term, text):
    """Types the text into the pane at once, as a paste, its line ends as they stand."""
    term.tmux("set-buffer", "-b", "lines", text)
    term.tmux("paste-buffer", "-b", "lines", "-d", "-r", "-t", "t")


class WindowsRun:
    """The test build in a wine pane, its console's bytes drawn by a RenderedConsole."""

    def __init__(self, console, wine, work):
        self.console, self.wine, self.work = console, wine, work
        self.size_file = os.path.join(work, "console-size")
        self.program = os.path.join(work, "capture-run")
        with open(self.program, "w") as f:
            f.write(f"#!/bin/sh\n"
                    f"export PAGINUM_CONSOLE_CAPTURE={shlex.quote(windows_path(console.capture))}\n"
                    f"export PAGINUM_CONSOLE_SIZE={shlex.quote(windows_path(self.size_file))}\n"
                    f"exec {shlex.quote(CAPTURE)} \"$@\"\n")
        os.chmod(self.program, 0o755)

    def start(self, args, size=(80, 25)):
        """Starts the run in a console of `size`; at the wine pane's own, 80x25, the program
        reads wine's."""
        self.resize(*size)
        if size == (80, 25):
            os.remove(self.size_file)
        self.console.follow()
        # The terminal's interrupt and suspend keys would be signals to wine: the console's
        # keyboard passes them on as keys.
        self.wine.start([self.program, *args], before="stty intr undef susp undef; clear",
                        cwd=self.work)

    def wait_ready(self):
        wait_console_reads(self.wine, "the console's first read")

    def type_lines(self, lines):
        # The console's line input ends each line typed with CR LF.
        paste(self.wine, "".join(line + "\r" for line in lines))

    def end_data(self):
        paste(self.wine, "\x1a\r")  # Ctrl-Z, then Enter

    def wait_key_prompt(self):
        self.console.wait_for_text(PROMPT, timeout=WINE_WITHIN)
        wait_console_reads(self.wine, "the wait for a key")

    def press_key(self):
        self.wine.send_keys("-l", "x")

    def shown(self):
        """The screen once all that was written is drawn (None before)."""
        return self.console.lines() if self.console.all_drawn() else None

    def wait_exit(self):
        status = self.wine.wait_exit(timeout=WINE_WITHIN)
        self.console.wait_for(self.console.all_drawn, "every byte of the run drawn")
        return status

    def resize(self, width, height):
        """The console's window to another size: the pane that draws it first, then what the
        program is told, so that its repaint lands in the new size."""
        self.console.resize(width, height)
        with open(self.size_file + ".tmp", "w") as f:
            f.write(f"{width} {height}\n")
        os.replace(self.size_file + ".tmp", self.size_file)


class LinuxRun:
    """The Linux program in a pane of its own, given the same bytes."""

    def __init__(self, term, work):
        self.console, self.work = term, work

    def start(self, args, size=(80, 25)):
        self.resize(*size)
        self.console.start([REFERENCE, *args], before="clear", cwd=self.work)

    def wait_ready(self):
        pid = self.console.wait_for_program()
        self.console.wait_for(lambda: waits_for_input(pid), "the first read", pid)

    def type_lines(self, lines):
        paste(self.console, "".join(line + "\r\n" for line in lines))

    def end_data(self):
        paste(self.console, "\x04")  # the terminal's end-of-file key

    def wait_key_prompt(self):
        self.console.wait_for_key_prompt(PROMPT)

    def press_key(self):
        self.console.send_keys("-l", "x")

    def shown(self):
        return self.console.lines()

    def wait_exit(self):
        return self.console.wait_exit()

    def resize(self, width, height):
        self.console.resize(width, height)


def check_same(windows, linux, what, cursor):
    """The Windows picture cell by cell against the Linux program's, and the cursor too."""
    if linux is None:
        return
    mine, theirs = cells_of(windows.console), cells_of(linux.console)
    wrong = [(r + 1, c + 1, mine[r][c], theirs[r][c]) for r in range(len(theirs))
             for c in range(len(theirs[r])) if mine[r][c] != theirs[r][c]]
    checks.true(not wrong, f"{what}: {len(wrong)} cells differ from the Linux program's "
                           f"(row, column, Windows, Linux): {wrong[:4]}")
    if cursor:
        checks.equal(windows.console.cursor(), linux.console.cursor(),
                     f"{what}: the cursor as the Linux program's")


def check_picture(runs, expected, what, cursor=False):
    """Waits until each run shows the expected rows (cut to its size), then checks the Windows
    picture's glyphs and colours, and holds it against the Linux program's."""
    windows, linux = runs
    for run in filter(None, runs):
        term = run.console
        wanted = [expected.row(r + 1)[:term.width].ljust(term.width) for r in range(term.height)]
        if not wait_until(lambda: run.shown() == wanted, timeout=60):
            print(f"{what}: the expected screen did not come; {term.seen()}")
    term = windows.console
    compare(checks, term, expected, f"{what}: the Windows picture", rows=range(1, term.height + 1))
    check_same(windows, linux, what, cursor)


def each(runs, step, *args):
    """The step on each run there is, the Windows one first."""
    return [getattr(run, step)(*args) for run in runs if run]


def check_ended(runs, what, status=0):
    statuses = each(runs, "wait_exit")
    checks.equal(statuses, [status] * len(statuses), f"{what}: exit status (Windows, Linux)")


work = tempfile.mkdtemp(prefix="paginum-wine-picture-")
windows_work, linux_work = os.path.join(work, "windows"), os.path.join(work, "linux")
for folder in (windows_work, linux_work):
    os.mkdir(folder)
    shutil.copy(os.path.join(REPO, "samples", "REPORT.TXT"), folder)
terminals = []
try:
    console = RenderedConsole("wine-picture-console")
    wine = Terminal("wine-picture-wine")
    terminals += [console, wine]
    windows = WindowsRun(console, wine, windows_work)
    linux = None
    if REFERENCE:
        terminals.append(Terminal("wine-picture-linux"))
        linux = LinuxRun(terminals[-1], linux_work)
    runs = (windows, linux)

    # A count of lines typed on the console: the picture while it waits for more, after a few
    # lines and after many (some of them empty), then at its end, with the cursor below it.
    each(runs, "start", ["CON"])
    each(runs, "wait_ready")
    lines = []
    for what, typed in (("after 3 lines", ["x", "", "y"]),
                        ("after 400 more", ["line"] * 390 + [""] * 10)):
        each(runs, "type_lines", typed)
        lines += typed
        expected = counted_picture("CON", len(lines), lines.count(""))
        check_picture(runs, expected, f"counting, {what}")
        checks.true(not windows.console.cursor()[2], f"counting, {what}: the cursor hidden")
    each(runs, "end_data")
    check_ended(runs, "the count's end")
    check_picture(runs, expected, "the count's end", cursor=True)
    checks.equal(windows.console.cursor(), (22, 1, True), "the count's end: the cursor")

    # The sample, read as a file, at its end.
    each(runs, "start", ["REPORT.TXT"])
    check_ended(runs, "the sample")
    check_picture(runs, counted_picture("REPORT.TXT", 3000, 120), "the sample", cursor=True)

    # The banner, a report with its key prompt ended by a key, and a console too small for the
    # picture, each from a cleared screen (wine's console tells the top row for the cursor,
    # wherever the shell left it).
    for what, args, size, status, rows in (
            ("the banner", [], (80, 25), 0, ["", TITLE, COPYRIGHT, USAGE, ""]),
            ("a report", ["missing.txt"], (80, 25), 255,
             ["", report("File not found"), "", PROMPT, ""]),
            ("a console of 70x20", ["REPORT.TXT"], (70, 20), 255,
             ["", report("Illegal function call", "0084"), "", PROMPT, ""])):
        each(runs, "start", args, size)
        if status:
            each(runs, "wait_key_prompt")
            each(runs, "press_key")
        check_ended(runs, what, status)
        seen = [row.rstrip() for row in windows.console.lines()]
        checks.equal(seen[:5], rows, f"{what}: the Windows picture's rows from the top")
        checks.true(not any(seen[5:]), f"{what}: nothing below them: {seen[5:8]}")
        check_same(windows, linux, what, cursor=True)

    # The console's window made smaller under a running count, and back: what fits is painted
    # again while the count waits, and stays right as it counts on; then the whole picture.
    each(runs, "start", ["CON"])
    each(runs, "wait_ready")
    each(runs, "type_lines", ["x"] * 5)
    lines = 5
    check_picture(runs, counted_picture("CON", lines, 0), "before the resize")
    for width, height in ((60, 20), (80, 25)):
        each(runs, "resize", width, height)
        check_picture(runs, counted_picture("CON", lines, 0), f"resized to {width}x{height}")
        each(runs, "type_lines", ["x"])
        lines += 1
        check_picture(runs, counted_picture("CON", lines, 0),
                      f"resized to {width}x{height}, counting on")
    each(runs, "end_data")
    check_ended(runs, "the resize")
    check_picture(runs, counted_picture("CON", lines, 0), "the resize's end", cursor=True)

    # A serial port (wine's COM4 led to a pseudo-terminal): while the count waits for its next
    # byte, the picture shows every line counted, and a change of the window's size is painted
    # without a byte to read. The port's data has no end: the run is left to the pane's end.
    master, slave = os.openpty()
    tty.setraw(slave)
    port = os.path.join(wine_prefix(), "dosdevices", "com4")
    if os.path.lexists(port):
        os.remove(port)
    os.symlink(os.ttyname(slave), port)
    try:
        windows.start(["COM4"])
        # Before its first line the count's table is still empty.
        windows.console.wait_for(lambda: "COM4" in "".join(windows.shown() or []),
                                 "the picture of the serial port's count", timeout=WINE_WITHIN)
        sent = 0
        for count, (width, height) in ((3, (80, 25)), (3, (60, 20)), (7, (60, 20)), (7, (80, 25))):
            os.write(master, b"x\r\n" * (count - sent))
            sent = count
            windows.resize(width, height)
            check_picture((windows, None), counted_picture("COM4", count, 0),
                          f"a serial port, {count} lines in a window of {width}x{height}")
    finally:
        os.remove(port)
        os.close(master)
        os.close(slave)

    # A FIFO, a pipe under wine that no look reaches: each read that may wait comes after the
    # picture is painted, so the picture shows every line counted while the read waits.
    fifo = os.path.join(windows_work, "LINES")
    os.mkfifo(fifo)
    windows.start(["LINES"])
    writer = os.open(fifo, os.O_WRONLY)  # once the run has opened it
    try:
        for count in (3, 7):
            os.write(writer, b"x\r\n" * (count - (3 if count == 7 else 0)))
            check_picture((windows, None), counted_picture("LINES", count, 0),
                          f"a FIFO, {count} lines")
    finally:
        os.close(writer)
    check_ended((windows, None), "a FIFO's end")
finally:
    for term in terminals:
        term.close()
    shutil.rmtree(work, ignore_errors=True)
checks.finish()
