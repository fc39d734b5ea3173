#include "services/screen/display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/screen/printing.h"
#include "services/screen/refresh.h"
#include "services/screen/text_screen.h"
#include "services/text/code_page_437.h"

namespace paginum {
namespace {

constexpr int W = 80, H = 25;
constexpr int own = Display::ownColours;  // a cell in the terminal's own colours

// A small terminal that understands exactly the sequences the display may send, and flags
// anything else (a raw control byte, an unknown sequence) as a fault.
struct Vt {
  struct Cell {
    std::string glyph = " ";
    int attribute = own;
    bool operator==(const Cell&) const = default;
  };
  int w, h;
  std::vector<Cell> cells;
  int row = 1, column = 1;
  bool waitsToWrap = false;
  int top, bottom;
  int foreground = -1, background = -1;
  bool blink = false;
  bool cursorVisible = true;
  int bells = 0;
  std::vector<std::string> faults;
  struct Saved {
    int row, column, foreground, background;
    bool blink;
  } saved{1, 1, -1, -1, false};

  explicit Vt(int width = W, int height = H)
      : w(width),
        h(height),
        cells(static_cast<std::size_t>(width) * height),
        top(1),
        bottom(height) {}

  Cell& at(int r, int c) { return cells[(r - 1) * w + (c - 1)]; }
  int attribute() const {
    if (foreground < 0 || background < 0) return own;
    return (blink ? 128 : 0) | background << 4 | foreground;
  }
  void scrollUp(int first, int last) {
    for (int r = first; r < last; ++r)
      for (int c = 1; c <= w; ++c) at(r, c) = at(r + 1, c);
    for (int c = 1; c <= w; ++c) at(last, c) = Cell{" ", own};
  }
  void lineFeed() {
    if (row == bottom) {
      scrollUp(top, bottom);
    } else if (row < h) {
      ++row;
    }
    waitsToWrap = false;
  }
  void put(const std::string& glyph) {
    if (waitsToWrap) {
      column = 1;
      lineFeed();
    }
    at(row, column) = Cell{glyph, attribute()};
    if (column == w) {
      waitsToWrap = true;
    } else {
      ++column;
    }
  }
  void sgr(const std::vector<int>& codes) {
    static const int pcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int code : codes) {
      if (code == 0) {
        foreground = background = -1;
        blink = false;
      } else if (code == 5) {
        blink = true;
      } else if (code >= 30 && code <= 37) {
        foreground = pcOfAnsi[code - 30];
      } else if (code >= 90 && code <= 97) {
        foreground = pcOfAnsi[code - 90] + 8;
      } else if (code >= 40 && code <= 47) {
        background = pcOfAnsi[code - 40];
      } else {
        faults.push_back("SGR " + std::to_string(code));
      }
    }
  }
  void feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const unsigned char b = bytes[i];
      if (b == 0x1b) {
        i = escape(bytes, i);
      } else if (b == '\r') {
        column = 1;
        waitsToWrap = false;
        ++i;
      } else if (b == '\n') {
        lineFeed();
        ++i;
      } else if (b == '\a') {
        ++bells;
        ++i;
      } else if (b < 0x20 || b == 0x7f) {
        faults.push_back("raw control byte " + std::to_string(b));
        ++i;
      } else {
        std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        put(std::string(bytes.substr(i, length)));
        i += length;
      }
    }
  }
  std::size_t escape(std::string_view bytes, std::size_t i) {
    if (i + 1 >= bytes.size()) {
      faults.push_back("cut escape");
      return bytes.size();
    }
    const char kind = bytes[i + 1];
    if (kind == '7') {
      saved = {row, column, foreground, background, blink};
      return i + 2;
    }
    if (kind == '8') {
      row = saved.row, column = saved.column, foreground = saved.foreground;
      background = saved.background, blink = saved.blink;
      waitsToWrap = false;
      return i + 2;
    }
    if (kind != '[') {
      faults.push_back("escape " + std::string(1, kind));
      return i + 2;
    }
    std::size_t at = i + 2;
    bool privateMode = at < bytes.size() && bytes[at] == '?';
    if (privateMode) ++at;
    std::vector<int> numbers;
    std::string number;
    while (at < bytes.size() &&
           (std::isdigit(static_cast<unsigned char>(bytes[at])) || bytes[at] == ';')) {
      if (bytes[at] == ';') {
        numbers.push_back(number.empty() ? 0 : std::stoi(number));
        number.clear();
      } else {
        number += bytes[at];
      }
      ++at;
    }
    if (!number.empty() || !numbers.empty())
      numbers.push_back(number.empty() ? 0 : std::stoi(number));
    if (at >= bytes.size()) {
      faults.push_back("cut sequence");
      return bytes.size();
    }
    const char final = bytes[at];
    if (privateMode && numbers == std::vector<int>{25} && (final == 'l' || final == 'h')) {
      cursorVisible = final == 'h';
    } else if (!privateMode && final == 'm') {
      sgr(numbers.empty() ? std::vector<int>{0} : numbers);
    } else if (!privateMode && final == 'H' && numbers.size() == 2) {
      row = std::clamp(numbers[0], 1, h), column = std::clamp(numbers[1], 1, w);
      waitsToWrap = false;
    } else if (!privateMode && final == 'r' && numbers.empty()) {
      top = 1, bottom = h, row = 1, column = 1;
      waitsToWrap = false;
    } else if (!privateMode && final == 'r' && numbers.size() == 2) {
      top = numbers[0], bottom = numbers[1], row = 1, column = 1;
      waitsToWrap = false;
    } else {
      faults.push_back("sequence " + std::string(bytes.substr(i + 1, at - i)));
    }
    return at + 1;
  }
};

// The terminal as the user left it: every row full of its own letter, A at the top.
void fillBefore(Vt& vt) {
  for (int r = 1; r <= vt.h; ++r)
    for (int c = 1; c <= vt.w; ++c)
      vt.at(r, c) = Vt::Cell{std::string(1, char('A' + (r - 1) % 26)), own};
}

void startBoth(Vt& vt, int row, int column) {
  TerminalStart start;
  start.width = vt.w;
  start.height = vt.h;
  start.cursorRow = row;
  start.cursorColumn = column;
  startScreen(start);
  fillBefore(vt);
  vt.row = row;
  vt.column = column;
}

void render(Vt& vt) {
  vt.feed(renderChanges(display, textScreen));
}

// Every known cell of the screen shows on the terminal with its glyph and colours, and the
// hidden cursor stands at the screen's cursor.
// On a terminal smaller than the screen, the part that fits.
void expectShowsScreen(Vt& vt, const std::string& what) {
  EXPECT_EQ(vt.faults, std::vector<std::string>{}) << what;
  for (int r = 1; r <= std::min(textScreen.height, vt.h); ++r)
    for (int c = 1; c <= std::min(textScreen.width, vt.w); ++c) {
      if (!textScreen.isKnown(r, c)) continue;
      const ScreenCell& cell = textScreen.cell(r, c);
      ASSERT_EQ(vt.at(r, c), (Vt::Cell{std::string(glyphUtf8(cell.code)), cell.attribute}))
          << what << " at " << r << "," << c;
    }
  EXPECT_EQ(vt.row, std::min(textScreen.cursorRow, vt.h)) << what;
  EXPECT_EQ(vt.column, std::min({textScreen.cursorColumn, textScreen.width, vt.w})) << what;
  EXPECT_FALSE(vt.cursorVisible) << what;
  EXPECT_EQ(vt.top, 1) << what;
  EXPECT_EQ(vt.bottom, vt.h) << what;
}

TEST(Display, BannerFromTheLastRowScrollsWhatWasThere) {
  for (bool refreshEachLine : {false, true}) {
    const std::string what = refreshEachLine ? "refresh after each line" : "one refresh";
    Vt vt;
    startBoth(vt, H, 1);
    for (const char* line : {"", "Title", "Copyright", "Usage"}) {
      printLine(line);
      if (refreshEachLine) render(vt);
    }
    render(vt);
    expectShowsScreen(vt, what);
    // Five scrolls in all: the pending one and four line ends.
    for (int r = 1; r <= 19; ++r)
      EXPECT_EQ(vt.at(r, 1).glyph, std::string(1, char('A' + r + 4))) << what << " row " << r;
    EXPECT_EQ(vt.at(20, 1), (Vt::Cell{" ", 7})) << what;
    EXPECT_EQ(vt.at(21, 1).glyph, "T") << what;
    EXPECT_EQ(vt.at(23, 1).glyph, "U") << what;
    EXPECT_EQ(vt.at(24, 80), (Vt::Cell{" ", 7})) << what;
    EXPECT_EQ(vt.at(H, 1), (Vt::Cell{"Y", own})) << what;  // the last row is never touched
  }
}

TEST(Display, NothingIsSentBeforeTheTakeOverOrWhenNothingChanged) {
  Vt vt;
  startBoth(vt, 5, 3);
  EXPECT_EQ(renderChanges(display, textScreen), "");
  printItem("abc");
  render(vt);
  expectShowsScreen(vt, "after one text");
  EXPECT_EQ(renderChanges(display, textScreen), "");
  EXPECT_EQ(vt.at(5, 2).glyph, "E");  // left of the text stays as it was
}

TEST(Display, FirstWriteDoesNotTrustAPendingWrapAtStart) {
  Vt vt;
  startBoth(vt, 7, 80);
  vt.waitsToWrap = true;
  printItem("x");
  render(vt);
  expectShowsScreen(vt, "start in the last column");
  EXPECT_EQ(vt.at(8, 1).glyph, "H");
}

// A long, varied run of screen operations, with a render into vt at odd moments.
void runOperations(Vt& vt, std::uint32_t seed, int steps) {
  std::uint32_t state = seed;
  auto next = [&state](int range) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(range));
  };
  for (int step = 0; step < steps; ++step) {
    switch (next(9)) {
      case 0:
        setColour(next(32), next(16));
        break;
      case 1:
        locate(1 + next(textScreen.height), 1 + next(textScreen.width));
        break;
      case 2: {
        // Drawn in the order the walk has always drawn them when built with g++.
        const bool lineEnd = next(2) != 0;
        const char letter = static_cast<char>('a' + next(26));
        const std::string text(static_cast<std::size_t>(next(120)), letter);
        lineEnd ? printLine(text) : printItem(text);
        break;
      }
      case 3:
        printLine("");
        break;
      case 4:
        tabTo(next(100) - 10);
        break;
      case 5:
        printItem(std::string(1, "\x07\t\x0b\x1c\x1d\x1e\x1f\x04\x1b"[next(9)]));
        break;
      case 6:
        if (next(20) == 0) clearScreen();
        break;
      case 7:
        for (int i = next(30); i > 0; --i) printLine("");
        break;
      case 8:
        render(vt);
        break;
    }
  }
}

// Whatever the order, the terminal ends up showing the screen.
TEST(Display, AnyRunOfOperationsRendersToTheScreen) {
  for (std::uint32_t seed : {1u, 7u, 2024u}) {
    Vt vt;
    startBoth(vt, 12, 40);
    runOperations(vt, seed, 600);
    const auto bells = static_cast<int>(textScreen.bells - display.bellsSeen);
    const int bellsBefore = vt.bells;
    render(vt);
    expectShowsScreen(vt, "seed " + std::to_string(seed));
    EXPECT_EQ(vt.bells - bellsBefore, bells);
  }
}

// The renderer keeps its own record of how far a terminal has caught up with the screen: a
// second record, rendered only at the end, brings its terminal to the very picture, scrolls and
// bells of the first, however often that one was rendered meanwhile.
TEST(Display, EachRecordCatchesUpOnItsOwn) {
  for (std::uint32_t seed : {3u, 11u}) {
    const std::string what = "seed " + std::to_string(seed);
    Vt first, second;
    startBoth(first, 12, 40);
    fillBefore(second);
    second.row = 12;
    second.column = 40;
    TerminalStart start;
    start.width = second.w;
    start.height = second.h;
    start.cursorRow = 12;
    start.cursorColumn = 40;
    Display other = displayAtStart(start, textScreen);
    runOperations(first, seed, 600);
    render(first);
    second.feed(renderChanges(other, textScreen));
    expectShowsScreen(second, what);
    EXPECT_GT(second.bells, 0) << what;
    EXPECT_EQ(second.bells, first.bells) << what;
    EXPECT_TRUE(second.cells == first.cells) << what;
  }
}

// Another program writes over the whole terminal, or it changes size; told so, the display
// paints every cell of the screen that fits, and on a smaller terminal it goes on showing
// what fits, window scrolls included, until the terminal is large again.
TEST(Display, AfterADisturbanceEverythingThatFitsIsPaintedAgain) {
  const struct {
    int width, height;
  } sizes[] = {{80, 25}, {60, 20}, {40, 12}, {79, 23}, {100, 30}, {20, 3}};
  for (const auto& size : sizes) {
    const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height);
    Vt vt;
    startBoth(vt, 25, 1);
    runOperations(vt, 11, 300);
    render(vt);
    expectShowsScreen(vt, what + ": before");

    Vt changed(size.width, size.height);
    fillBefore(changed);  // whatever the terminal shows now
    changed.row = size.height;
    forgetDisplay(display, size.width, size.height);
    render(changed);
    expectShowsScreen(changed, what + ": painted again");
    // Once painted, only changes are sent.
    EXPECT_EQ(renderChanges(display, textScreen), "") << what;

    runOperations(changed, 5, 300);
    render(changed);
    expectShowsScreen(changed, what + ": while the size holds");

    Vt back;
    fillBefore(back);
    forgetDisplay(display, W, H);
    render(back);
    expectShowsScreen(back, what + ": back to the screen's size");
  }
}

TEST(Display, EveryCodeIsSentAsItsGlyph) {
  Vt vt;
  startBoth(vt, 1, 1);
  clearScreen();
  for (int code = 0; code < 256; ++code) {
    const int r = 1 + code / 16, c = 1 + code % 16;
    textScreen.cell(r, c) = ScreenCell{static_cast<std::uint8_t>(code), 7};
  }
  render(vt);
  expectShowsScreen(vt, "all codes");
  EXPECT_EQ(vt.at(2, 12).glyph, "\u2190");  // 0x1B shows as an arrow, never as ESC
  EXPECT_EQ(vt.at(1, 5).glyph, "\u2666");
}

TEST(Display, ColoursAreSentOnlyWhenTheyChange) {
  Vt vt;
  startBoth(vt, 1, 1);
  setColour(14, 1);
  printItem(std::string(30, 'x'));
  setColour(20, 3);
  printItem(std::string(30, 'y'));
  const std::string bytes = renderChanges(display, textScreen);
  vt.feed(bytes);
  expectShowsScreen(vt, "two colours");
  EXPECT_NE(bytes.find("\x1b[0;93;44m" + std::string(30, 'x') + "\x1b[0;31;46;5m"),
            std::string::npos)
      << bytes;
  EXPECT_EQ(vt.at(1, 31).attribute, 180);

  printItem("z");  // one more cell: one glyph, no colour, no move
  EXPECT_EQ(renderChanges(display, textScreen), "z");
}

TEST(Display, ConsoleTextKeepsEachCellsColoursAndScrollsTheWholeDisplay) {
  Vt vt;
  startBoth(vt, H, 1);
  setColour(15, 1);
  locate(H, 1);
  printItem("ab");
  render(vt);
  const std::string bytes = consoleTextBytes(display, "\r\nxyz\r\n");
  vt.feed(bytes);
  EXPECT_EQ(vt.faults, std::vector<std::string>{});
  // Each line end from row H scrolled everything up; the text that landed on row H took the
  // terminal's own colours, the cells there being unknown.
  EXPECT_EQ(vt.at(H - 2, 1), (Vt::Cell{"a", 31}));
  EXPECT_EQ(vt.at(H - 1, 1), (Vt::Cell{"x", own}));
  EXPECT_EQ(vt.row, H);
  EXPECT_EQ(vt.column, 1);
  EXPECT_EQ(display.cursorRow, H);

  // Over known cells the text keeps their colours.
  Vt again;
  startBoth(again, 5, 1);
  clearScreen();
  setColour(4, 2);
  locate(3, 1);
  printItem("----");
  render(again);
  again.feed(consoleTextBytes(display, "\r\nOops"));
  EXPECT_EQ(again.at(3, 1), (Vt::Cell{"-", 36}));
  EXPECT_EQ(again.at(4, 1), (Vt::Cell{"O", 7}));
  EXPECT_EQ(display.cells[3 * W].code, 'O');
}

TEST(Display, ConsoleTextWrapsAfterTheLastColumn) {
  Vt vt;
  startBoth(vt, 1, 1);
  clearScreen();
  locate(2, 79);
  render(vt);
  vt.feed(consoleTextBytes(display, "abc"));
  EXPECT_EQ(vt.faults, std::vector<std::string>{});
  EXPECT_EQ(vt.at(2, 80).glyph, "b");
  EXPECT_EQ(vt.at(3, 1).glyph, "c");
  EXPECT_EQ(vt.row, 3);
  EXPECT_EQ(vt.column, 2);
}

TEST(Display, RestoreShowsTheCursorAtTheScreensCursorAndChangesNoCell) {
  Vt vt;
  startBoth(vt, 10, 1);
  setColour(12, 5);
  printItem("end");
  render(vt);
  const auto cellsBefore = vt.cells;
  vt.feed(restoreBytes(display, textScreen));
  EXPECT_EQ(vt.faults, std::vector<std::string>{});
  EXPECT_EQ(vt.cells, cellsBefore);
  EXPECT_TRUE(vt.cursorVisible);
  EXPECT_EQ(vt.row, 10);
  EXPECT_EQ(vt.column, 4);
  EXPECT_EQ(vt.attribute(), own);
  EXPECT_EQ(vt.top, 1);
  EXPECT_EQ(vt.bottom, H);
}

}  // namespace
}  // namespace paginum

namespace paginum {
namespace {

TEST(Display, ARefreshAfterConsoleTextLeavesTheTextStanding) {
  Vt vt;
  startBoth(vt, H, 1);
  clearScreen();
  setColour(14, 0);
  locate(20, 1);
  printItem("a partly drawn display");
  locate(H - 1, 1);
  printItem("on the window's last row");
  render(vt);
  writeConsoleText("\r\nFile not found\r\n");
  const auto shown = display.cells;
  renderChanges(display, textScreen);
  EXPECT_EQ(display.cells, shown);
  EXPECT_EQ(display.cells[(H - 3) * W].code, 'o');  // the window's last row scrolled up
}

}  // namespace
}  // namespace paginum

namespace paginum {
namespace {

// Where the shell's next line goes after an end by a signal: below what the run shows and
// below the cursor; blanks in black do not count, a coloured blank does.
TEST(Display, RowBelowPicture) {
  const struct {
    const char* name;
    std::function<void()> draw;
    int row;
  } cases[] = {
      {"text on row 21, cursor above it",
       [] {
         locate(21, 3);
         printItem("notice");
         locate(18, 72);
       },
       22},
      {"the cursor below the text",
       [] {
         locate(5, 1);
         printLine("a");
         locate(12, 1);
       },
       13},
      {"a blue blank on row 23",
       [] {
         setColour(7, 1);
         locate(23, 5);
         printItem(" ");
         locate(2, 1);
       },
       24},
      {"text on the last row", [] { locate(H, 80), printItem("z"); }, H + 1},
  };
  for (const auto& c : cases) {
    Vt vt;
    startBoth(vt, 1, 1);
    clearScreen();
    c.draw();
    render(vt);
    EXPECT_EQ(rowBelowPicture(display), c.row) << c.name;
  }
}

}  // namespace
}  // namespace paginum

namespace paginum {
namespace {

// The report and the key prompt as the end of a run writes them, each line end followed by
// the screen's cursor, at terminals of many widths: the text wraps where the terminal wraps,
// nothing of the report is written over, and the screen's cursor ends where the terminal's is.
TEST(Display, ReportAndPromptWrapWhereTheTerminalDoes) {
  const std::string report = "Illegal function call in module PAGINUM  at address 1E5A:0084";
  const std::string prompt = "Hit any key to return to system";
  for (const bool takenOver : {false, true}) {
    for (const int width : {20, 30, 31, 40, 60, 61, 62, 80}) {
      const std::string what = std::string(takenOver ? "after the take-over" : "untouched") +
                               ", width " + std::to_string(width);
      Vt vt(width, H);
      startBoth(vt, 3, 1);
      std::fill(vt.cells.begin(), vt.cells.end(), Vt::Cell{});
      if (takenOver) {
        clearScreen();
        locate(2, 1);
        printLine("counted so far");
        render(vt);
      }
      const int firstRow = vt.row + 1;
      const auto lineEnd = [&vt] {
        vt.feed(consoleOutput("\r\n"));
        followLineEnd();
      };
      lineEnd();
      vt.feed(consoleOutput(report));
      lineEnd();
      lineEnd();
      vt.feed(consoleOutput(prompt));
      lineEnd();
      ASSERT_EQ(vt.faults, std::vector<std::string>{}) << what;

      const auto rowsOf = [width](const std::string& text) {
        return static_cast<int>((text.size() + width - 1) / width);
      };
      const auto rowText = [&vt](int row) {
        std::string text;
        for (int c = 1; c <= vt.w; ++c) text += vt.at(row, c).glyph;
        return text;
      };
      const auto shows = [&](int row, const std::string& text) {
        std::string joined;
        for (int r = row; r < row + rowsOf(text); ++r) joined += rowText(r);
        return joined.substr(0, text.size()) == text;
      };
      EXPECT_TRUE(shows(firstRow, report)) << what << ": " << rowText(firstRow);
      const int gapRow = firstRow + rowsOf(report);
      EXPECT_EQ(rowText(gapRow), std::string(width, ' ')) << what << ": the empty line";
      EXPECT_TRUE(shows(gapRow + 1, prompt)) << what << ": " << rowText(gapRow + 1);
      EXPECT_EQ(vt.row, gapRow + 1 + rowsOf(prompt)) << what;
      EXPECT_EQ(textScreen.cursorRow, vt.row) << what << ": the screen's cursor follows";
      EXPECT_EQ(textScreen.cursorColumn, 1) << what;
      if (takenOver) {
        // The screen holds the report too, for a repaint to show.
        EXPECT_EQ(textScreen.cell(firstRow, 1).code, 'I') << what;
        EXPECT_EQ(textScreen.cell(gapRow + 1, 1).code, 'H') << what;
      }
    }
  }
}

}  // namespace
}  // namespace paginum
