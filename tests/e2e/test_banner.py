"""The banner run (no argument) on a real terminal from two starting rows, and redirected."""

import os
import re

from harness import HEIGHT, Checks, Terminal, arguments, run_redirected

TITLE = "Paginumerator v1.00f - Calculates the number of pages to be printed!"
USAGE = "Usage: PAGINUM (name of file)"

# Rows 1..24 hold "row N" and the cursor stands on row 5, column 1.
NUMBERED_ROWS = "clear; for i in $(seq 1 24); do printf 'row %d\\n' $i; done; printf '\\033[5;1H'"


def check_end(checks, term, cursor, what):
    checks.equal(term.cursor(), cursor, f"{what}: cursor shown after the end")
    checks.equal(term.scroll_region(), (0, HEIGHT - 1), f"{what}: margins reset")


def check_banner_rows(checks, rows, cells, first, what):
    """The title, copyright and usage lines from row `first` (1-based), light grey on black."""
    checks.equal(rows[first - 1].rstrip(), TITLE, f"{what}: title row")
    copyright_line = rows[first].rstrip()
    checks.true(0 < len(copyright_line) <= 44, f"{what}: copyright row {copyright_line!r}")
    checks.equal(rows[first + 1].rstrip(), USAGE, f"{what}: usage row")
    for offset, length in ((0, len(TITLE)), (1, len(copyright_line)), (2, len(USAGE))):
        colours = {cells[first - 1 + offset][c].colours() for c in range(length)}
        checks.equal(colours, {(7, 0)}, f"{what}: colours of banner row {first + offset}")


def main():
    args = arguments()
    checks = Checks()

    with Terminal("banner5") as term:
        term.start([args.program], before=NUMBERED_ROWS)
        checks.equal(term.wait_exit(), 0, "from row 5: exit status")
        rows, cells = term.lines(), term.cells()
        for row in list(range(1, 6)) + list(range(9, HEIGHT)):
            # Row 5 is the banner's empty line: printing nothing writes nothing.
            checks.equal(rows[row - 1].rstrip(), f"row {row}", f"from row 5: row {row} untouched")
        checks.equal(rows[HEIGHT - 1].strip(), "", "from row 5: last row")
        check_banner_rows(checks, rows, cells, 6, "from row 5")
        check_end(checks, term, (9, 1, True), "from row 5")

    with Terminal("banner25") as term:
        term.start([args.program], before="seq 1 30; printf '$ paginum'; echo")
        checks.equal(term.wait_exit(), 0, "from the last row: exit status")
        rows, cells = term.lines(), term.cells()
        # The pending scroll and four line ends move the command line up from row 24 to 19.
        expected_above = [str(n) for n in range(13, 31)] + ["$ paginum"]
        checks.equal([r.rstrip() for r in rows[:19]], expected_above, "from the last row: rows 1-19")
        checks.equal(rows[19].strip(), "", "from the last row: the empty banner line on row 20")
        check_banner_rows(checks, rows, cells, 21, "from the last row")
        checks.equal(rows[23].strip(), "", "from the last row: row 24")
        checks.equal(rows[24].strip(), "", "from the last row: row 25 stays blank")
        check_end(checks, term, (24, 1, True), "from the last row")

    banner = re.compile(
        rb"\r\n" + re.escape(TITLE.encode()) + rb"\r\n[^\r\n\x1b]{1,44}\r\n" +
        re.escape(USAGE.encode()) + rb"\r\n")

    with Terminal("redirected") as term:
        out = os.path.join(term.work, "banner.out")
        term.start([args.program], before=NUMBERED_ROWS, stdout=out)
        checks.equal(term.wait_exit(), 0, "redirected: exit status")
        rows = term.lines()
        checks.equal([r.rstrip() for r in rows[:24]], [f"row {n}" for n in range(1, 25)],
                     "redirected: the terminal is not written")
        check_end(checks, term, (5, 1, True), "redirected")
        with open(out, "rb") as f:
            data = f.read()
        checks.true(banner.fullmatch(data) is not None, f"redirected in a terminal: bytes {data!r}")

    status, data = run_redirected(args.program, [])
    checks.equal(status, 0, "no terminal: exit status")
    checks.true(banner.fullmatch(data) is not None, f"no terminal: bytes {data!r}")

    checks.finish()


if __name__ == "__main__":
    main()
