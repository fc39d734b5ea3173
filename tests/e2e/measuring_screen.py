"""What the measuring screen must show: the frame's colours from the generator, the fixed
layout, and the numbers of a finished count. Shared by the measuring-screen scripts."""

import math

from harness import HEIGHT, WIDTH

SUPPORT = "Support BBS: (415) 555-0187"
COPYRIGHT = "Copyright (C) 1992 by Velmora"
DISTRIBUTION = "Shareware - please distribute!"
TITLE = "Paginumerator v1.00f - Calculates the number of pages to be printed!"

GLYPH = {4: "\u2666", 16: "\u25ba", 17: "\u25c4"}
DIAMOND, RIGHT, LEFT = GLYPH[4], GLYPH[16], GLYPH[17]

LABEL_COLUMNS = (4, 23, 45, 66)
COUNT_COLUMNS = (10, 29, 51, 72)
HEADS = ((3, "LINES"), (10, "PAGES"), (22, "LINES"), (29, "PAGES"),
         (44, "LINES"), (51, "PAGES"), (65, "LINES"), (72, "PAGES"))


def frame_colours():
    """{(row, column): foreground} as the frame leaves it: 196 picks, each after a reseed."""
    seed = 0x050000
    colours = {}

    def pick():
        nonlocal seed
        seed = 0x402E00 | (seed & 0xFF)
        seed = (seed * 0x43FD43FD + 0xC39EC3) & 0xFFFFFF
        k = math.floor(seed / 16777216 * 15) + 1
        return 2 if k == 1 else k

    for x in range(2, 80):
        colours[(1, x)] = pick()
        colours[(20, x)] = pick()
    for y in range(1, 21):
        colours[(y, 1)] = pick()
        colours[(y, 79)] = pick()
    return colours


def number_text(value):
    """A whole number as the screen shows it: sign blank, seven significant digits at most."""
    digits = str(value)
    if len(digits) <= 7:
        return " " + digits
    m = (value + 5 * 10 ** (len(digits) - 8)) // 10 ** (len(digits) - 7)
    mantissa = str(m).rstrip("0")
    exponent = len(digits) - 1 if len(str(m)) == 7 else len(digits)
    rest = "." + mantissa[1:] if len(mantissa) > 1 else ""
    return f" {mantissa[0]}{rest}E+{exponent:02d}"


class Picture:
    """Expected characters and colours of the 80x25 screen; None is "not checked"."""

    def __init__(self):
        self.chars = [[" "] * WIDTH for _ in range(HEIGHT)]
        self.colours = [[(7, 0)] * WIDTH for _ in range(HEIGHT)]

    def put(self, row, column, text, colour):
        for i, ch in enumerate(text):
            r, c = row, column + i
            while c > WIDTH:
                r, c = r + 1, c - WIDTH
            self.chars[r - 1][c - 1] = ch
            self.colours[r - 1][c - 1] = colour

    def row(self, row):
        return "".join(self.chars[row - 1])


def layout_picture(name):
    """Frame and fixed layout, with the number slots blank."""
    p = Picture()
    for (row, column), colour in frame_colours().items():
        glyph = DIAMOND if row in (1, 20) else RIGHT
        if column == 1:
            glyph = RIGHT
        elif column == 79:
            glyph = LEFT
        p.put(row, column, glyph, (colour, 1))
    p.put(2, 3, "Velmora", (14, 0))
    p.put(2, 51, SUPPORT, (14, 0))
    p.put(4, 2, "    " + TITLE, (13, 0))
    p.put(21, 3, COPYRIGHT, (8, 0))
    p.put(21, 48, DISTRIBUTION, (8, 0))
    p.put(6, 3, "PAGINUMERATOR   : ", (11, 0))
    p.put(6, 40, "# OF BLANK LINES: ", (11, 0))
    p.put(8, 3, "INPUT FILE NAME : ", (11, 0))
    # A name too long for the rest of row 8 starts whole on row 9.
    if len(name) <= 60:
        p.put(8, 21, name, (15, 0))
    else:
        p.put(9, 1, name, (15, 0))
    for column, text in HEADS:
        p.put(10, column, text, (11, 0))
    for k in range(32):
        p.put(11 + k % 8, LABEL_COLUMNS[k // 8], str(50 + k), (10, 0))
    return p


def counted_picture(name, lines, empty):
    p = layout_picture(name)
    p.put(6, 20, number_text(lines) + " ", (15, 0))
    p.put(6, 57, number_text(empty) + " ", (15, 0))
    for k in range(32):
        p.put(11 + k % 8, COUNT_COLUMNS[k // 8], number_text(lines // (50 + k) + 1) + " ", (14, 0))
    return p


def normal(colours):
    """The terminal's default colours stand for light grey on black."""
    fg, bg = colours
    return (7 if fg is None else fg, 0 if bg is None else bg)


def compare(checks, terminal, expected, what, rows=range(1, HEIGHT + 1)):
    """Checks text and colours of the given rows, as far as a terminal narrower than the
    picture shows them; one failure per row at most."""
    lines, cells = terminal.lines(), terminal.cells()
    width = min(WIDTH, terminal.width)
    for row in rows:
        checks.equal(lines[row - 1], expected.row(row)[:width], f"{what}: row {row}")
        wrong = [c + 1 for c in range(width)
                 if expected.chars[row - 1][c] != " "
                 and normal(cells[row - 1][c].colours()) != expected.colours[row - 1][c]]
        checks.true(not wrong, f"{what}: row {row} colours differ at columns {wrong[:8]}: "
                    + ", ".join(f"{normal(cells[row - 1][c - 1].colours())} for "
                                f"{expected.colours[row - 1][c - 1]}" for c in wrong[:3]))


def expected_stream(name, line_texts):
    """Every printed item of a run, in order, as the stream receives it."""
    out = bytearray()
    for _ in range(2, 80):
        out += b"\x04\r\n\x04\r\n"
    for _ in range(1, 21):
        out += b"\x10\r\n\x11\r\n"
    out += b"Velmora\r\n" + SUPPORT.encode() + b"\r\n"
    # The tab counts from the stream's own column, 1 after the line end: five blanks.
    out += b"     " + TITLE.encode() + b"\r\n"
    out += COPYRIGHT.encode() + b"\r\n" + DISTRIBUTION.encode() + b"\r\n"
    out += b"PAGINUMERATOR   : # OF BLANK LINES: INPUT FILE NAME : " + name + b"\r\n"
    out += b"LINES\r\nPAGES\r\n" * 4
    for k in range(32):
        out += str(50 + k).encode() + b"\r\n"
    lines = empty = 0
    for text in line_texts:
        lines += 1
        empty += text == b""
        for value in [lines, empty] + [lines // (50 + k) + 1 for k in range(32)]:
            out += number_text(value).encode() + b" \r\n"
    return bytes(out)
