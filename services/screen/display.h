#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/screen/text_screen.h"

// The display layer's renderer: what the terminal shows as far as the program knows it, and the
// bytes that bring it up to date with the screen. State in, bytes out; no I/O, no clock.
namespace paginum {

// What the user's terminal shows, as far as the program knows it.
struct Display {
  int width = 80;
  int height = 25;
  std::vector<ScreenCell> cells;
  std::vector<bool> known;  // false for what stood on the terminal before the run
  int cursorRow = 25;
  int cursorColumn = 1;     // width + 1 while the terminal waits to wrap after the last column
  bool cursorKnown = true;  // false when the cursor must be placed before the next write
  bool cursorVisible = true;
  // Console text (the report, the key prompt) was written last and the screen has not changed
  // since: the next console text goes on from the terminal's cursor, not the screen's.
  bool cursorFollowsConsole = false;
  int currentAttribute = unknownColours;  // the SGR state last sent
  bool present = false;                   // a real terminal stands behind it
  // The terminal's size now. Cells of the screen beyond it are not drawn; the picture is
  // whole again once the terminal is large enough.
  int shownWidth = 80;
  int shownHeight = 25;

  // How far the terminal has caught up with the screen's scrolls, bells and changes.
  std::uint64_t scrollsSeen = 0;
  std::uint64_t bellsSeen = 0;
  std::uint64_t changesSeen = 0;

  static constexpr int unknownColours = -1;
  static constexpr int ownColours = 256;  // SGR 0: the terminal's own colours
};

// The terminal as found at start, at the screen's size (which stands in for a size told too
// small), its cursor where the start found it and nothing on it known; caught up with the screen
// as it stands.
Display displayAtStart(const TerminalStart& start, const TextScreen& screen);

// The terminal may now show anything at all, at the given size (after a stop or a change of
// size): the next render paints every cell of the screen that fits.
void forgetDisplay(Display& d, int shownWidth, int shownHeight);

// Whether the screen has changed since `d` last caught up with it.
inline bool screenChangedSince(const Display& d, const TextScreen& screen) {
  return screen.changes != d.changesSeen;
}

// The bytes that move a terminal showing `from` to show `screen`, with the cursor hidden;
// `from` is updated to the new state. Does no I/O.
std::string renderChanges(Display& from, const TextScreen& screen);

// What console text did to the cells it was written over, in order, for the screen to follow
// (followConsoleScroll, followConsoleCell), and the rows it wrapped onto.
struct ConsoleStep {
  bool scroll = false;  // rows 2..row moved up by one; else the cell at (row, column) took code
  int row = 0;
  int column = 0;
  std::uint8_t code = 0;
};
struct ConsoleTrail {
  std::vector<ConsoleStep> steps;
  int wraps = 0;
};

// The bytes of plain text written at the terminal's cursor, wrapping where the terminal wraps
// and scrolling where it scrolls, with the mirror updated; no I/O. A trail given gets what the
// text did to the screen's cells.
std::string consoleTextBytes(Display& d, std::string_view text, ConsoleTrail* trail = nullptr);

// The bytes of the end's restoration, with the mirror updated; no I/O.
std::string restoreBytes(Display& d, const TextScreen& screen);

// The row below everything the run shows on the display, its cursor included; one more than
// the terminal's rows when the picture reaches its bottom row.
int rowBelowPicture(const Display& d);

}  // namespace paginum
