/*
 * Keeps the in-memory grid of cells and its cursor up to date as text, clears, colours and cursor
 * moves arrive. adoptScreen has to run first, since it sizes the vectors that the others index.
 * writeScreenText splits its bytes into control codes for doControl and runs of other bytes for
 * showRun; both can reach displayLineEnd, which steps down or scrolls the window. The follow
 * functions alter the model but leave the counters alone.
 */
#include "services/screen/text_screen.h"

#include <algorithm>
#include <string>

#include "services/runtime/run_time_error.h"

namespace paginum {

TextScreen textScreen;

namespace {

int indexOf(int row, int column) {
  return (row - 1) * textScreen.width + (column - 1);
}

// Both columns are inclusive, hence the + 1 below, and the blanks take the current attribute.
void fillRow(int row, int fromColumn, int toColumn, std::uint8_t code) {
  const ScreenCell blank{code, textScreen.attribute};
  const int first = indexOf(row, fromColumn), last = indexOf(row, toColumn);
  std::fill(textScreen.cells.begin() + first, textScreen.cells.begin() + last + 1, blank);
  std::fill(textScreen.known.begin() + first, textScreen.known.begin() + last + 1, true);
}

void scrollWindowUp() {
  TextScreen& s = textScreen;
  const int w = s.width;
  const auto from = (s.windowTop) * w, to = s.windowBottom * w, into = (s.windowTop - 1) * w;
  // The ranges overlap, which a forward copy allows because the target starts first. At width 80
  // and window 1 to 24, cells 80 to 1919 move to 0 to 1839.
  std::copy(s.cells.begin() + from, s.cells.begin() + to, s.cells.begin() + into);
  std::copy(s.known.begin() + from, s.known.begin() + to, s.known.begin() + into);
  fillRow(s.windowBottom, 1, w, ' ');
  ++s.scrolls;
  ++s.changes;
}

// The first operation that reaches the display performs the scroll left pending at start.
void takeOver() {
  if (textScreen.takenOver) return;
  textScreen.takenOver = true;
  ++textScreen.changes;
  if (textScreen.pendingScroll) {
    textScreen.pendingScroll = false;
    scrollWindowUp();
  }
}

void displayLineEnd() {
  TextScreen& s = textScreen;
  s.cursorColumn = 1;
  // A line end on row 25 of 25, below the window, scrolls the window and leaves the cursor on row
  // 24.
  if (s.cursorRow == s.height) s.cursorRow = s.windowBottom;
  if (s.cursorRow == s.windowBottom) {
    scrollWindowUp();
  } else {
    ++s.cursorRow;
  }
  ++s.changes;
}

// Writes up to the rest of the row in one pass; returns how many bytes were taken.
std::size_t showRun(std::string_view run) {
  TextScreen& s = textScreen;
  // The wrap waits for the next byte, so a full row followed by one carriage return moves down
  // once, not twice. From column 78 of 80, three bytes fit and the cursor rests on 81.
  if (s.cursorColumn == s.width + 1) displayLineEnd();
  const std::size_t room = static_cast<std::size_t>(s.width + 1 - s.cursorColumn);
  const std::size_t count = std::min(room, run.size());
  const int first = indexOf(s.cursorRow, s.cursorColumn);
  for (std::size_t i = 0; i < count; ++i)
    s.cells[first + i] = ScreenCell{static_cast<std::uint8_t>(run[i]), s.attribute};
  std::fill(s.known.begin() + first, s.known.begin() + first + count, true);
  s.cursorColumn += static_cast<int>(count);
  ++s.changes;
  return count;
}

bool isControl(unsigned char code) {
  return code == 7 || (code >= 9 && code <= 13) || (code >= 28 && code <= 31);
}

bool insideWindow(int row) {
  return row >= textScreen.windowTop && row <= textScreen.windowBottom;
}

void doControl(unsigned char code) {
  TextScreen& s = textScreen;
  switch (code) {
    case 7:
      ++s.bells;
      break;
    case 9:
      // At least one blank goes out, wrapping like other text: from column 1 the tab stops on 9.
      do writeScreenText(" ");
      while ((s.cursorColumn - 1) % 8 != 0);
      break;
    case 10:
    case 13:
      displayLineEnd();
      break;
    case 11:
      s.cursorRow = s.windowTop;
      s.cursorColumn = 1;
      break;
    case 12:
      clearScreen();
      break;
    case 28:
      if (s.cursorColumn < s.width) {
        ++s.cursorColumn;
      } else if (insideWindow(s.cursorRow) && s.cursorRow != s.windowBottom) {
        ++s.cursorRow;
        s.cursorColumn = 1;
      }
      break;
    case 29:
      if (s.cursorColumn > 1) {
        --s.cursorColumn;
      } else if (insideWindow(s.cursorRow) && s.cursorRow != s.windowTop) {
        --s.cursorRow;
        s.cursorColumn = s.width;
      }
      break;
    case 30:
      if (insideWindow(s.cursorRow) && s.cursorRow != s.windowTop) --s.cursorRow;
      break;
    case 31:
      if (insideWindow(s.cursorRow) && s.cursorRow != s.windowBottom) ++s.cursorRow;
      break;
  }
  ++s.changes;
}

}  // namespace

void adoptScreen(const TerminalStart& told) {
  const bool toldTooSmall = told.width < 1 || told.height < 2;
  const int width = toldTooSmall ? TerminalStart{}.width : told.width;
  const int height = toldTooSmall ? TerminalStart{}.height : told.height;
  TextScreen& s = textScreen;
  // Resets the least display and the counters too, so a setLeastDisplay made earlier is lost.
  s = TextScreen{};
  s.toldTooSmall = toldTooSmall;
  s.width = width;
  s.height = height;
  s.cells.assign(static_cast<std::size_t>(width) * height, ScreenCell{});
  s.known.assign(static_cast<std::size_t>(width) * height, false);
  s.windowTop = 1;
  s.windowBottom = height - 1;
  s.cursorRow = std::clamp(told.cursorRow, 1, height);
  s.cursorColumn = std::clamp(told.cursorColumn, 1, width);
  // The last row lies outside the window, so a cursor found there moves up one row, and takeOver
  // scrolls the cells to match later.
  if (s.cursorRow == height) {
    s.cursorRow = height - 1;
    s.pendingScroll = true;
  }
}

void setLeastDisplay(int columns, int rows) {
  textScreen.leastWidth = columns;
  textScreen.leastHeight = rows;
}

void clearScreen() {
  TextScreen& s = textScreen;
  if (s.toldTooSmall || s.width < s.leastWidth || s.height < s.leastHeight)
    raiseError(ErrorNumber::illegalFunctionCall);
  takeOver();
  for (int row = 1; row <= s.height; ++row) fillRow(row, 1, s.width, ' ');
  s.cursorRow = s.windowTop;
  s.cursorColumn = 1;
  ++s.changes;
}

void setColour(int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15)
    raiseError(ErrorNumber::illegalFunctionCall);
  takeOver();
  TextScreen& s = textScreen;
  s.foreground = foreground;
  s.background = background;
  // Foregrounds 16 to 31 set the top bit, and backgrounds 8 to 15 fold onto 0 to 7: 30 on 9 gives
  // 128 + 16 + 14 = 158.
  s.attribute = static_cast<std::uint8_t>((foreground >= 16 ? 128 : 0) + 16 * (background % 8) +
                                          foreground % 16);
}

void locate(int row, int column) {
  if (row < 1 || row > textScreen.height || column < 1 || column > textScreen.width)
    raiseError(ErrorNumber::illegalFunctionCall);
  takeOver();
  textScreen.cursorRow = row;
  textScreen.cursorColumn = column;
  ++textScreen.changes;
}

void writeScreenText(std::string_view bytes) {
  // Empty text returns before takeOver, so a pending scroll stays pending.
  if (bytes.empty()) return;
  takeOver();
  while (!bytes.empty()) {
    const unsigned char code = static_cast<unsigned char>(bytes.front());
    if (isControl(code)) {
      doControl(code);
      bytes.remove_prefix(1);
      continue;
    }
    std::size_t runLength = 1;
    while (runLength < bytes.size() && !isControl(static_cast<unsigned char>(bytes[runLength])))
      ++runLength;
    // showRun stops at the row's end and the loop brings back the rest; it takes at least one
    // byte, so the loop ends.
    bytes.remove_prefix(showRun(bytes.substr(0, runLength)));
  }
}

void endScreenLine() {
  takeOver();
  displayLineEnd();
}

void followLineEnd() {
  TextScreen& s = textScreen;
  s.cursorColumn = 1;
  // On either of the last two rows the cursor ends at height - 1, as after a scroll, but no cell
  // moves here.
  if (s.cursorRow == s.height) {
    s.cursorRow = s.height - 1;
  } else if (s.cursorRow != s.height - 1) {
    ++s.cursorRow;
  }
}

void followConsoleScroll(int bottom) {
  TextScreen& s = textScreen;
  const auto first = static_cast<std::ptrdiff_t>(s.width), end = first * bottom;
  std::copy(s.cells.begin() + first, s.cells.begin() + end, s.cells.begin());
  std::copy(s.known.begin() + first, s.known.begin() + end, s.known.begin());
  // With bottom 24 and width 80, cells 1840 to 1919 become default and unknown.
  std::fill(s.cells.begin() + (end - first), s.cells.begin() + end, ScreenCell{});
  std::fill(s.known.begin() + (end - first), s.known.begin() + end, false);
}

void followConsoleCell(int row, int column, std::uint8_t code) {
  // The attribute and the known flag keep their values.
  textScreen.cells[indexOf(row, column)].code = code;
}

}  // namespace paginum
