#include "services/screen/display.h"

#include <time.h>

#include <algorithm>

#include "services/files/code_page_437.h"
#include "services/runtime/escape_sequences.h"
#include "services/runtime/terminal.h"

namespace paginum {

Display display;

namespace {

// ANSI colour numbers of the PC colours 0..7: PC 1 blue is ANSI 4, PC 4 red is ANSI 1, and so on.
constexpr int ansiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

using escape::controlSequenceIntroducer;
using escape::hideCursor;
using escape::resetColours;
using escape::resetMargins;
using escape::restoreCursor;
using escape::saveCursor;
using escape::showCursor;

// Starts a control sequence whose parameters follow.
void startSequence(std::string& out) {
  out += controlSequenceIntroducer;
}

void appendNumber(std::string& out, int value) {
  out += std::to_string(value);
}

void moveTo(std::string& out, Display& d, int row, int column) {
  startSequence(out);
  appendNumber(out, row);
  out += ';';
  appendNumber(out, column);
  out += escape::cursorPositionFinal;
  d.cursorRow = row;
  d.cursorColumn = column;
  d.cursorKnown = true;
}

// Every SGR starts from 0, so no state of the terminal's (bold, underline) leaks into a cell.
void setColours(std::string& out, Display& d, int attribute) {
  if (d.currentAttribute == attribute) return;
  d.currentAttribute = attribute;
  if (attribute == Display::ownColours) {
    out += resetColours;
    return;
  }
  const int foreground = attribute & 15, background = (attribute >> 4) & 7;
  startSequence(out);
  out += "0;";
  appendNumber(out, (foreground < 8 ? 30 : 90) + ansiOfPc[foreground & 7]);  // bright: 90-97
  out += ';';
  appendNumber(out, 40 + ansiOfPc[background]);
  if (attribute & 128) out += ";5";  // blink
  out += escape::selectGraphicsFinal;
}

std::size_t indexIn(const Display& d, int row, int column) {
  return static_cast<std::size_t>(row - 1) * d.width + (column - 1);
}

// Moves the mirror's rows top+count..bottom up by count; what scrolls in is not known.
void scrollMirror(Display& d, int top, int bottom, int count) {
  const auto first = d.cells.begin() + indexIn(d, top, 1);
  const auto end = d.cells.begin() + indexIn(d, bottom, 1) + d.width;
  const auto firstKnown = d.known.begin() + indexIn(d, top, 1);
  const auto endKnown = d.known.begin() + indexIn(d, bottom, 1) + d.width;
  const auto shift = static_cast<std::ptrdiff_t>(count) * d.width;
  std::copy(first + shift, end, first);
  std::copy(firstKnown + shift, endKnown, firstKnown);
  std::fill(end - shift, end, ScreenCell{});
  std::fill(endKnown - shift, endKnown, false);
}

// Scrolls the window on the terminal itself, so that what the program never knew moves
// with it: margins on the window, line feeds at its bottom, margins off, cursor put back.
void scrollWindow(std::string& out, Display& d, const TextScreen& screen, int count) {
  const int top = screen.windowTop, bottom = screen.windowBottom;
  out += saveCursor;
  startSequence(out);
  appendNumber(out, top);
  out += ';';
  appendNumber(out, bottom);
  out += escape::setMarginsFinal;
  startSequence(out);
  appendNumber(out, bottom);
  out += ";1";
  out += escape::cursorPositionFinal;
  out.append(static_cast<std::size_t>(count), '\n');
  out += resetMargins;
  out += restoreCursor;
  scrollMirror(d, top, bottom, count);
  // Whether a restore brings back a pending wrap differs between terminals.
  if (d.cursorColumn > d.width) d.cursorKnown = false;
}

// The terminal wraps by itself after the last column; a new line is sent explicitly instead.
void consoleLineFeed(std::string& out, Display& d) {
  if (d.cursorRow == d.height) {
    // The new bottom row takes the colours in force: the terminal's own.
    setColours(out, d, Display::ownColours);
    out += '\n';
    scrollMirror(d, 1, d.height, 1);
  } else {
    out += '\n';
    ++d.cursorRow;
  }
  if (d.cursorColumn > d.width) {
    d.cursorColumn = d.width;
    d.cursorKnown = false;
  }
}

timespec lastRefresh{};

bool showsSomething(const ScreenCell& cell) {
  const bool blankGlyph = cell.code == ' ' || cell.code == 0 || cell.code == 255;
  return !blankGlyph || (cell.attribute & 0x70) != 0;  // a coloured background shows
}

// Tells the terminal layer where an end by a signal leaves the cursor.
void updateSignalParking(const Display& d) {
  const int below = rowBelowPicture(d);
  parkCursorOnSignal(std::min(below, d.height), below > d.height);
}

}  // namespace

int rowBelowPicture(const Display& d) {
  int lowest = d.cursorRow;
  for (int row = d.height; row > lowest; --row) {
    for (int column = 1; column <= d.width; ++column) {
      const std::size_t at = indexIn(d, row, column);
      if (d.known[at] && showsSomething(d.cells[at])) {
        lowest = row;
        break;
      }
    }
  }
  return lowest + 1;
}

void parkBelowPicture() {
  if (!textScreen.takenOver) return;
  refreshDisplay();
  textScreen.cursorRow = std::min(rowBelowPicture(display), textScreen.height);
  textScreen.cursorColumn = 1;
  textScreen.changed = true;
}

void startDisplay(const TerminalStart& start) {
  display = Display{};
  display.width = start.width;
  display.height = start.height;
  display.cells.assign(static_cast<std::size_t>(start.width) * start.height, ScreenCell{});
  display.known.assign(static_cast<std::size_t>(start.width) * start.height, false);
  display.cursorRow = std::clamp(start.cursorRow, 1, start.height);
  display.cursorColumn = std::clamp(start.cursorColumn, 1, start.width);
  display.present = start.present;
  // A prompt that filled its row leaves the terminal waiting to wrap, which the reported
  // position does not tell: place the cursor before the first write.
  display.cursorKnown = false;
}

std::string renderChanges(Display& from, TextScreen& screen) {
  std::string out;
  if (!screen.takenOver) return out;
  if (from.cursorVisible) {
    out += hideCursor;
    from.cursorVisible = false;
  }
  const int windowRows = screen.windowBottom - screen.windowTop + 1;
  const int scrolls = std::min(screen.scrollsSinceRefresh, windowRows);
  if (scrolls > 0) scrollWindow(out, from, screen, scrolls);
  screen.scrollsSinceRefresh = 0;

  for (int row = 1; row <= screen.height; ++row) {
    for (int column = 1; column <= screen.width; ++column) {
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
    }
  }

  out.append(static_cast<std::size_t>(screen.bellsSinceRefresh), '\a');
  screen.bellsSinceRefresh = 0;

  const bool waitsToWrap = screen.cursorColumn > screen.width;
  if (!(from.cursorKnown && from.cursorRow == screen.cursorRow &&
        (from.cursorColumn == screen.cursorColumn ||
         (waitsToWrap && from.cursorColumn == screen.width))))
    moveTo(out, from, screen.cursorRow, std::min(screen.cursorColumn, screen.width));
  screen.changed = false;
  return out;
}

std::string consoleTextBytes(Display& d, std::string_view text) {
  std::string out;
  if (!d.cursorKnown) moveTo(out, d, d.cursorRow, std::min(d.cursorColumn, d.width));
  for (const char byte : text) {
    if (byte == '\r') {
      out += '\r';
      d.cursorColumn = 1;
      d.cursorKnown = true;
      continue;
    }
    if (byte == '\n') {
      consoleLineFeed(out, d);
      if (!d.cursorKnown) moveTo(out, d, d.cursorRow, d.cursorColumn);
      continue;
    }
    if (d.cursorColumn > d.width) {
      out += '\r';
      d.cursorColumn = 1;
      consoleLineFeed(out, d);
    }
    const std::size_t at = indexIn(d, d.cursorRow, d.cursorColumn);
    setColours(out, d, d.known[at] ? d.cells[at].attribute : Display::ownColours);
    const auto code = static_cast<unsigned char>(byte);
    out += glyphUtf8(code);
    d.cells[at].code = code;
    ++d.cursorColumn;
  }
  return out;
}

std::string restoreBytes(Display& d, const TextScreen& screen) {
  std::string out = resetColours;
  out += resetMargins;
  d.currentAttribute = Display::ownColours;
  moveTo(out, d, screen.cursorRow, std::min(screen.cursorColumn, screen.width));
  out += showCursor;
  d.cursorVisible = true;
  return out;
}

void restoreDisplayCursor() {
  const std::string bytes = restoreBytes(display, textScreen);
  if (display.present) writeTerminal(bytes);
}

void refreshDisplay() {
  clock_gettime(CLOCK_MONOTONIC_COARSE, &lastRefresh);
  const std::string bytes = renderChanges(display, textScreen);
  if (display.present && !bytes.empty()) writeTerminal(bytes);
  if (textScreen.takenOver) updateSignalParking(display);
}

void refreshIfDue() {
  if (!textScreen.changed) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const long long elapsedNs =
      (now.tv_sec - lastRefresh.tv_sec) * 1'000'000'000LL + (now.tv_nsec - lastRefresh.tv_nsec);
  if (elapsedNs >= 33'000'000) refreshDisplay();
}

void writeConsoleText(std::string_view text) {
  // The console writes into the very cells the program drew: keep the screen in step with
  // the display, so that no later refresh paints the program's picture back over the text.
  refreshDisplay();
  const std::string bytes = consoleTextBytes(display, text);
  if (display.present) writeTerminal(bytes);
  textScreen.cells = display.cells;
  textScreen.known = display.known;
  updateSignalParking(display);
}

}  // namespace paginum
