#include "services/screen/display.h"

#include <poll.h>
#include <time.h>

#include <algorithm>

#include "services/runtime/escape_sequences.h"
#include "services/runtime/terminal.h"
#include "services/text/code_page_437.h"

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

// Moves rows top+count..bottom of a grid up by count; what scrolls in is not known.
void scrollRows(std::vector<ScreenCell>& cells, std::vector<bool>& known, int width, int top,
                int bottom, int count) {
  const auto rowStart = [width](int row) { return static_cast<std::ptrdiff_t>(row - 1) * width; };
  const auto shift = static_cast<std::ptrdiff_t>(count) * width;
  const auto first = cells.begin() + rowStart(top), end = cells.begin() + rowStart(bottom + 1);
  const auto firstKnown = known.begin() + rowStart(top);
  const auto endKnown = known.begin() + rowStart(bottom + 1);
  std::copy(first + shift, end, first);
  std::copy(firstKnown + shift, endKnown, firstKnown);
  std::fill(end - shift, end, ScreenCell{});
  std::fill(endKnown - shift, endKnown, false);
}

void scrollMirror(Display& d, int top, int bottom, int count) {
  scrollRows(d.cells, d.known, d.width, top, bottom, count);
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
void consoleLineFeed(std::string& out, Display& d, TextScreen* model) {
  if (d.cursorRow >= d.shownHeight) {
    // The new bottom row takes the colours in force: the terminal's own.
    setColours(out, d, Display::ownColours);
    out += '\n';
    d.cursorRow = d.shownHeight;
    const int bottom = rowsShown(d);
    scrollMirror(d, 1, bottom, 1);
    if (model) scrollRows(model->cells, model->known, model->width, 1, bottom, 1);
  } else {
    out += '\n';
    ++d.cursorRow;
  }
  if (d.cursorColumn > d.shownWidth) {
    d.cursorColumn = d.shownWidth;
    d.cursorKnown = false;
  }
}

timespec lastRefresh{};
constexpr long long refreshIntervalNs = 33'000'000;

long long nanosecondsSinceRefresh() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return (now.tv_sec - lastRefresh.tv_sec) * 1'000'000'000LL + (now.tv_nsec - lastRefresh.tv_nsec);
}

int disturbancesSeen = 0;

bool disturbanceWaiting() {
  return terminalDisturbances() != disturbancesSeen;
}

// After a stop or a change of size the terminal shows whatever it likes: start again from
// nothing at its present size.
void noticeDisturbance() {
  if (!disturbanceWaiting()) return;
  disturbancesSeen = terminalDisturbances();
  int width = display.shownWidth, height = display.shownHeight;
  readTerminalSize(width, height);
  forgetDisplay(display, width, height);
}

bool showsSomething(const ScreenCell& cell) {
  const bool blankGlyph = cell.code == ' ' || cell.code == 0 || cell.code == 255;
  return !blankGlyph || (cell.attribute & 0x70) != 0;  // a coloured background shows
}

// Tells the terminal layer where an end by a signal leaves the cursor.
void updateSignalParking(const Display& d) {
  const int below = rowBelowPicture(d);
  parkCursorOnSignal(std::min(below, d.shownHeight), below > d.shownHeight);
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

void parkBelowPicture() {
  if (!textScreen.takenOver) return;
  refreshDisplay();
  textScreen.cursorRow = std::min(rowBelowPicture(display), textScreen.height);
  textScreen.cursorColumn = 1;
  textScreen.changed = true;
}

void startDisplay(const TerminalStart& start) {
  display = Display{};
  display.width = display.shownWidth = start.width;
  display.height = display.shownHeight = start.height;
  display.cells.assign(static_cast<std::size_t>(start.width) * start.height, ScreenCell{});
  display.known.assign(static_cast<std::size_t>(start.width) * start.height, false);
  display.cursorRow = std::clamp(start.cursorRow, 1, start.height);
  display.cursorColumn = std::clamp(start.cursorColumn, 1, start.width);
  display.present = start.present;
  // A prompt that filled its row leaves the terminal waiting to wrap, which the reported
  // position does not tell: place the cursor before the first write.
  display.cursorKnown = false;
  disturbancesSeen = terminalDisturbances();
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

std::string renderChanges(Display& from, TextScreen& screen) {
  std::string out;
  if (!screen.takenOver) return out;
  // Until the screen changes again, the cursor belongs to the console text written last, and
  // goes back there after any repaint.
  if (screen.changed) from.cursorFollowsConsole = false;
  const bool cursorFromScreen = !from.cursorFollowsConsole;
  const int keptRow = from.cursorRow, keptColumn = from.cursorColumn;
  const bool keptKnown = from.cursorKnown;
  if (from.cursorVisible) {
    out += hideCursor;
    from.cursorVisible = false;
  }
  const int windowRows = screen.windowBottom - screen.windowTop + 1;
  const int scrolls = std::min(screen.scrollsSinceRefresh, windowRows);
  if (scrolls > 0) scrollWindow(out, from, screen, scrolls);
  screen.scrollsSinceRefresh = 0;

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

  out.append(static_cast<std::size_t>(screen.bellsSinceRefresh), '\a');
  screen.bellsSinceRefresh = 0;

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
  screen.changed = false;
  return out;
}

std::string consoleTextBytes(Display& d, std::string_view text, TextScreen* model, int* wraps) {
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
      consoleLineFeed(out, d, model);
      if (!d.cursorKnown) placeCursor(out, d, d.cursorRow, d.cursorColumn);
      continue;
    }
    if (d.cursorColumn > d.shownWidth) {
      out += '\r';
      d.cursorColumn = 1;
      consoleLineFeed(out, d, model);
      if (wraps) ++*wraps;
    }
    const auto code = static_cast<unsigned char>(byte);
    // Cells beyond the screen's own size are the terminal's alone.
    const bool onScreen = d.cursorRow <= d.height && d.cursorColumn <= d.width;
    const std::size_t at = onScreen ? indexIn(d, d.cursorRow, d.cursorColumn) : 0;
    setColours(out, d, onScreen && d.known[at] ? d.cells[at].attribute : Display::ownColours);
    out += glyphUtf8(code);
    if (onScreen) {
      d.cells[at].code = code;
      if (model) model->cells[at].code = code;
    }
    ++d.cursorColumn;
  }
  return out;
}

std::string consoleOutput(std::string_view text) {
  // The console writes into the very cells the program drew: the screen follows it, so that
  // no later refresh paints the program's picture back over the text.
  noticeDisturbance();
  std::string out = renderChanges(display, textScreen);
  int wraps = 0;
  out += consoleTextBytes(display, text, &textScreen, &wraps);
  for (; wraps > 0; --wraps) followLineEnd();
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

void restoreDisplayCursor() {
  noticeDisturbance();
  const std::string bytes = restoreBytes(display, textScreen);
  if (display.present) writeTerminal(bytes);
}

void refreshDisplay() {
  clock_gettime(CLOCK_MONOTONIC_COARSE, &lastRefresh);
  if (display.present) noticeForegroundReturn();
  noticeDisturbance();
  const std::string bytes = renderChanges(display, textScreen);
  if (display.present && !bytes.empty()) writeTerminal(bytes);
  if (textScreen.takenOver) updateSignalParking(display);
}

void refreshIfDue() {
  if (!textScreen.changed && !disturbanceWaiting()) return;
  if (nanosecondsSinceRefresh() >= refreshIntervalNs) refreshDisplay();
}

void showWhileWaiting(int fd) {
  pollfd input{fd, POLLIN, 0};
  if (poll(&input, 1, 0) != 0) return;  // the read will not wait
  // Input that comes within the refresh interval is taken first: however finely the input is
  // cut, the terminal is written about 30 times a second at most.
  const long long left = refreshIntervalNs - nanosecondsSinceRefresh();
  if (left > 0 && !disturbanceWaiting() &&
      poll(&input, 1, static_cast<int>(left / 1'000'000) + 1) > 0)
    return;
  // Redirected output gets what has been printed too, and a reader that has gone is met now.
  flushStream();
  if (textScreen.changed || disturbanceWaiting()) refreshDisplay();
  waitForInput(fd, refreshDisplay);
}

void writeConsoleText(std::string_view text) {
  const std::string bytes = consoleOutput(text);
  if (display.present) writeTerminal(bytes);
  updateSignalParking(display);
}

}  // namespace paginum
