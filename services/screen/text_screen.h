#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/runtime/terminal.h"

namespace paginum {

struct ScreenCell {
  std::uint8_t code = 32;
  std::uint8_t attribute = 7;
  bool operator==(const ScreenCell&) const = default;
};

// The character screen as the program sees it. Rows and columns count from 1.
struct TextScreen {
  int width = 80;
  int height = 25;
  std::vector<ScreenCell> cells;  // row-major, height * width
  // Whether the program has written, cleared or scrolled in a cell. What the terminal showed
  // before the run is unknown and is never redrawn from here.
  std::vector<bool> known;
  int cursorRow = 24;
  int cursorColumn = 1;  // width + 1 after a character was written in the last column
  int foreground = 7;
  int background = 0;
  std::uint8_t attribute = 7;
  int windowTop = 1;
  int windowBottom = 24;
  bool pendingScroll = false;
  bool takenOver = false;
  // The terminal told a size with no room for a window above the last row (0x0, one row): text
  // goes out at the usual size, and every clear is refused as on a terminal too small.
  bool toldTooSmall = false;

  // Changes since the display last caught up: window scrolls, bells rung, any change at all.
  int scrollsSinceRefresh = 0;
  int bellsSinceRefresh = 0;
  bool changed = false;

  ScreenCell& cell(int row, int column) { return cells[(row - 1) * width + (column - 1)]; }
  const ScreenCell& cell(int row, int column) const {
    return cells[(row - 1) * width + (column - 1)];
  }
  bool isKnown(int row, int column) const { return known[(row - 1) * width + (column - 1)]; }
};

// The one screen of the run.
extern TextScreen textScreen;

// Adopts the display as found (size, cursor) and sets up the display layer behind it; changes
// nothing on the terminal. Printed text goes to the screen: start-up enters stream mode
// afterwards when standard output is not the console.
void startScreen(const TerminalStart& start);

// The 16 colours of the text palette, by their numbers.
enum class ScreenColour : std::uint8_t {
  black,
  blue,
  green,
  cyan,
  red,
  magenta,
  brown,
  lightGrey,
  darkGrey,
  lightBlue,
  lightGreen,
  lightCyan,
  lightRed,
  lightMagenta,
  yellow,
  white,
};

constexpr int colourNumber(ScreenColour colour) {
  return static_cast<int>(colour);
}

// The least display the program's full-screen picture is laid out for. clearScreen, which
// starts that picture, refuses a smaller display with error 5 before it changes anything, so
// that the report stands on the screen as the user left it.
void setLeastDisplay(int columns, int rows);

void clearScreen();
void setColour(int foreground, int background);  // 0..31, 0..15, else error 5
inline void setColour(ScreenColour foreground, ScreenColour background) {
  setColour(colourNumber(foreground), colourNumber(background));
}
void locate(int row, int column);  // 1..height, 1..width, else error 5
void tabTo(int column);

// Prints text as one item: it starts a new line first when it does not fit in the rest of the
// current one. printLine then ends the line; printItem leaves the cursor right after the text.
void printItem(std::string_view text);
void printLine(std::string_view text);
std::string charText(int code);  // 0..255, else error 5

// The report's line ends move the screen's cursor without touching the display.
void followLineEnd();

}  // namespace paginum
