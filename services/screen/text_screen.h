#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "services/runtime/terminal.h"

// The screen model: the character screen as the program sees it, its cells and its cursor, and
// the operations that change them. It knows nothing of the terminal behind it, nor of stream
// mode: the print layer (printing.h) sends printed text here or to the stream, and the renderer
// (display.h) reads the model to bring the terminal up to date.
namespace paginum {

struct ScreenCell {
  std::uint8_t code = 32;
  std::uint8_t attribute = 7;
  bool operator==(const ScreenCell&) const = default;
};

// Rows and columns count from 1.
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
  // The least display the program's full-screen picture is laid out for (setLeastDisplay).
  int leastWidth = 0;
  int leastHeight = 0;

  // What has happened since the start, counted up and never reset: the renderer keeps its own
  // record of how far it has caught up.
  std::uint64_t scrolls = 0;  // of the window, by one row
  std::uint64_t bells = 0;
  std::uint64_t changes = 0;  // grows with every change of a cell or of the cursor

  ScreenCell& cell(int row, int column) { return cells[(row - 1) * width + (column - 1)]; }
  const ScreenCell& cell(int row, int column) const {
    return cells[(row - 1) * width + (column - 1)];
  }
  bool isKnown(int row, int column) const { return known[(row - 1) * width + (column - 1)]; }
};

// The one screen of the run.
extern TextScreen textScreen;

// Adopts the size and cursor as found, nothing known of the cells; changes nothing on the
// terminal. A size with no room for a window is taken as the usual one (toldTooSmall).
void adoptScreen(const TerminalStart& start);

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

// Bytes written at the cursor, wrapping after the last column and scrolling the window at its
// bottom; the control codes act as on the PC screen (bell, tab, line feed, home, clear, the
// cursor moves).
void writeScreenText(std::string_view bytes);
void endScreenLine();

// The report's line ends move the screen's cursor without touching the display.
void followLineEnd();

// Console text, written at the terminal's cursor, lands in the very cells the program drew: the
// screen follows it cell for cell and scroll for scroll, so that no later refresh paints the
// program's picture back over it. A scroll moves rows 2..bottom up and leaves the new bottom row
// unknown; neither counts as a change.
void followConsoleScroll(int bottom);
void followConsoleCell(int row, int column, std::uint8_t code);

}  // namespace paginum
