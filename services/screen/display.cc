#include "services/screen/display.h"

#include <algorithm>

#include "services/runtime/escape_sequences.h"
#include "services/text/code_page_437.h"

namespace paginum {
namespace {

// ANSI colour numbers of the PC colours 0..7: PC 1 blue is ANSI 4, PC 4 red is ANSI 1, and so on.
constexpr int ansiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

using escape::hideCursor;
using escape::resetColours;
using escape::resetMargins;
using escape::restoreCursor;
using escape::saveCursor;
using escape::showCursor;

void moveTo(std::string& out, Display& d, int row, int column) {
  escape::appendCursorPosition(out, row, column);
  d.cursorRow = row;
  d.cursorColumn = column;
  d.cursorKnown = true;
}

void setColours(std::string& out, Display& d, int attribute) {
  if (d.currentAttribute == attribute) return;
  d.currentAttribute = attribute;
  if (attribute == Display::ownColours) {
    out += resetColours;
    return;
  }
  const int foreground = attribute & 15, background = (attribute >> 4) & 7;
  escape::appendColours(out, ansiOfPc[foreground & 7], foreground >= 8, ansiOfPc[background],
                        (attribute & 128) != 0);
}

std::size_t indexIn(const Display& d, int row, int column) {
  return static_cast<std::size_t>(row - 1) * d.width + (column - 1);
}

// Moves rows top+count..bottom of the mirror up by count; what scrolls in is not known.
void scrollMirror(Display& d, int top, int bottom, int count) {
  const auto rowStart = [&d](int row) { return static_cast<std::ptrdiff_t>(row - 1) * d.width; };
  const auto shift = static_cast<std::ptrdiff_t>(count) * d.width;
  const auto first = d.cells.begin() + rowStart(top), end = d.cells.begin() + rowStart(bottom + 1);
  const auto firstKnown = d.known.begin() + rowStart(top);
  const auto endKnown = d.known.begin() + rowStart(bottom + 1);
  std::copy(first + shift, end, first);
  std::copy(firstKnown + shift, endKnown, firstKnown);
  std::fill(end - shift, end, ScreenCell{});
  std::fill(endKnown - shift, endKnown, false);
}

int rowsShown(const Display& d) {
  return std::min(d.height, d.shownHeight);
}
int columnsShown(const Display& d) {
  return std::min(d.width, d.shownWidth);
}

// Scrolls the window on the terminal itself, so that what the program never knew moves
// with it: margins on the window, line feeds at its bottom, margins off, cursor put back.
void scrollWindow(std::string& out, Display& d, const TextScreen& screen, int count) {
  const int top = screen.windowTop, bottom = screen.windowBottom;
  if (d.shownHeight < bottom) {
    // The window does not fit on the terminal: its rows are painted again instead.
    scrollMirror(d, top, bottom, count);
    std::fill(d.known.begin() + indexIn(d, top, 1), d.known.begin() + indexIn(d, bottom + 1, 1),
              false);
    return;
  }
  out += saveCursor;
  escape::appendMargins(out, top, bottom);
  escape::appendCursorPosition(out, bottom, 1);
  out.append(static_cast<std::size_t>(count), '\n');
  out += resetMargins;
  out += restoreCursor;
  scrollMirror(d, top, bottom, count);
  // Whether a restore brings back a pending wrap differs between terminals.
  if (d.cursorColumn > d.shownWidth) d.cursorKnown = false;
}

// Puts the cursor at (row, column) of the terminal, where column may be one past its last
// column: the terminal then stands in its last column, and the next text starts a new line
// explicitly.
void placeCursor(std::string& out, Display& d, int row, int column) {
  moveTo(out, d, row, std::min(column, d.shownWidth));
  if (column > d.shownWidth) d.cursorColumn = d.shownWidth + 1;
}

// The terminal wraps by itself after the last column; a new line is sent explicitly instead.
void consoleLineFeed(std::string& out, Display& d, ConsoleTrail* trail) {
  if (d.cursorRow >= d.shownHeight) {
    // The new bottom row takes the colours in force: the terminal's own.
    setColours(out, d, Display::ownColours);
    out += '\n';
    d.cursorRow = d.shownHeight;
    const int bottom = rowsShown(d);
    scrollMirror(d, 1, bottom, 1);
    if (trail) trail->steps.push_back({.scroll = true, .row = bottom});
  } else {
    out += '\n';
    ++d.cursorRow;
  }
  if (d.cursorColumn > d.shownWidth) {
    d.cursorColumn = d.shownWidth;
    d.cursorKnown = false;
  }
}

bool showsSomething(const ScreenCell& cell) {
  const bool blankGlyph = cell.code == ' ' || cell.code == 0 || cell.code == 255;
  return !blankGlyph || (cell.attribute & 0x70) != 0;  // a coloured background shows
}

}  // namespace

int rowBelowPicture(const Display& d) {
  int lowest = d.cursorRow;
  for (int row = rowsShown(d); row > lowest; --row) {
    for (int column = 1; column <= columnsShown(d); ++column) {
      const std::size_t at = indexIn(d, row, column);
      if (d.known[at] && showsSomething(d.cells[at])) {
        lowest = row;
        break;
      }
    }
  }
  return lowest + 1;
}

Display displayAtStart(const TerminalStart& start, const TextScreen& screen) {
  Display d;
  d.width = d.shownWidth = screen.width;
  d.height = d.shownHeight = screen.height;
  d.cells.assign(static_cast<std::size_t>(d.width) * d.height, ScreenCell{});
  d.known.assign(static_cast<std::size_t>(d.width) * d.height, false);
  d.cursorRow = std::clamp(start.cursorRow, 1, d.height);
  d.cursorColumn = std::clamp(start.cursorColumn, 1, d.width);
  d.present = start.present;
  // A prompt that filled its row leaves the terminal waiting to wrap, which the reported
  // position does not tell: place the cursor before the first write.
  d.cursorKnown = false;
  d.scrollsSeen = screen.scrolls;
  d.bellsSeen = screen.bells;
  d.changesSeen = screen.changes;
  return d;
}

void forgetDisplay(Display& d, int shownWidth, int shownHeight) {
  d.shownWidth = std::max(shownWidth, 1);
  d.shownHeight = std::max(shownHeight, 1);
  std::fill(d.known.begin(), d.known.end(), false);
  d.cursorRow = std::min(d.cursorRow, d.shownHeight);
  d.cursorColumn = std::min(d.cursorColumn, d.shownWidth + 1);
  d.cursorKnown = false;
  d.cursorVisible = true;  // hidden again by the next render
  d.currentAttribute = Display::unknownColours;
}

std::string renderChanges(Display& from, const TextScreen& screen) {
  std::string out;
  if (!screen.takenOver) return out;
  // Until the screen changes again, the cursor belongs to the console text written last, and
  // goes back there after any repaint.
  if (screenChangedSince(from, screen)) from.cursorFollowsConsole = false;
  const bool cursorFromScreen = !from.cursorFollowsConsole;
  const int keptRow = from.cursorRow, keptColumn = from.cursorColumn;
  const bool keptKnown = from.cursorKnown;
  if (from.cursorVisible) {
    out += hideCursor;
    from.cursorVisible = false;
  }
  const int windowRows = screen.windowBottom - screen.windowTop + 1;
  const std::uint64_t scrolls =
      std::min<std::uint64_t>(screen.scrolls - from.scrollsSeen, static_cast<unsigned>(windowRows));
  if (scrolls > 0) scrollWindow(out, from, screen, static_cast<int>(scrolls));
  from.scrollsSeen = screen.scrolls;

  bool painted = false;
  const int lastRow = rowsShown(from), lastColumn = columnsShown(from);
  for (int row = 1; row <= lastRow; ++row) {
    for (int column = 1; column <= lastColumn; ++column) {
      const std::size_t at = indexIn(from, row, column);
      if (!screen.known[at]) continue;
      const ScreenCell& wanted = screen.cells[at];
      if (from.known[at] && from.cells[at] == wanted) continue;
      if (!from.cursorKnown || from.cursorRow != row || from.cursorColumn != column)
        moveTo(out, from, row, column);
      setColours(out, from, wanted.attribute);
      out += glyphUtf8(wanted.code);
      from.cells[at] = wanted;
      from.known[at] = true;
      ++from.cursorColumn;  // past the last column the terminal waits to wrap
      painted = true;
    }
  }

  out.append(static_cast<std::size_t>(screen.bells - from.bellsSeen), '\a');
  from.bellsSeen = screen.bells;

  if (cursorFromScreen) {
    const int row = std::min(screen.cursorRow, from.shownHeight);
    const bool waitsToWrap = screen.cursorColumn > from.shownWidth;
    if (!(from.cursorKnown && from.cursorRow == row &&
          (from.cursorColumn == screen.cursorColumn ||
           (waitsToWrap && from.cursorColumn >= from.shownWidth))))
      placeCursor(out, from, row, screen.cursorColumn);
  } else if (painted || !keptKnown) {
    placeCursor(out, from, keptRow, keptColumn);
  }
  from.changesSeen = screen.changes;
  return out;
}

std::string consoleTextBytes(Display& d, std::string_view text, ConsoleTrail* trail) {
  std::string out;
  d.cursorFollowsConsole = true;
  if (!d.cursorKnown) placeCursor(out, d, d.cursorRow, d.cursorColumn);
  for (const char byte : text) {
    if (byte == '\r') {
      out += '\r';
      d.cursorColumn = 1;
      d.cursorKnown = true;
      continue;
    }
    if (byte == '\n') {
      consoleLineFeed(out, d, trail);
      if (!d.cursorKnown) placeCursor(out, d, d.cursorRow, d.cursorColumn);
      continue;
    }
    if (d.cursorColumn > d.shownWidth) {
      out += '\r';
      d.cursorColumn = 1;
      consoleLineFeed(out, d, trail);
      if (trail) ++trail->wraps;
    }
    const auto code = static_cast<unsigned char>(byte);
    // Cells beyond the screen's own size are the terminal's alone.
    const bool onScreen = d.cursorRow <= d.height && d.cursorColumn <= d.width;
    const std::size_t at = onScreen ? indexIn(d, d.cursorRow, d.cursorColumn) : 0;
    setColours(out, d, onScreen && d.known[at] ? d.cells[at].attribute : Display::ownColours);
    out += glyphUtf8(code);
    if (onScreen) {
      d.cells[at].code = code;
      if (trail)
        trail->steps.push_back({.row = d.cursorRow, .column = d.cursorColumn, .code = code});
    }
    ++d.cursorColumn;
  }
  return out;
}

std::string restoreBytes(Display& d, const TextScreen& screen) {
  std::string out = resetColours;
  out += resetMargins;
  d.currentAttribute = Display::ownColours;
  moveTo(out, d, std::min(screen.cursorRow, d.shownHeight),
         std::min({screen.cursorColumn, screen.width, d.shownWidth}));
  out += showCursor;
  d.cursorVisible = true;
  return out;
}

}  // namespace paginum
