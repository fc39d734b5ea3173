/*
 * Drives the text screen's printing, cursor, colour, scroll and redirected-output operations and
 * compares the state they leave with hand-worked values. The state lives in the global textScreen,
 * so each test first sets it up afresh through startAt or startScreen, acts, and then reads back
 * the cursor, the cells, the attribute or the scroll count. Tests that compare redirected bytes
 * also clear the shared string streamed, enter stream mode, print, and flush before they look.
 * Expected positions are written as "row,column" text, both counted from 1.
 */
#include "services/screen/text_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "services/screen/printing.h"
#include "services/screen/redirected_output.h"
#include "services/screen/refresh.h"
#include "tests/unit/captured_stream.h"
#include "tests/unit/error_trap.h"

namespace paginum {
namespace {

// Rows 1 to H - 1 are the window that scrolls; row H lies below it and stays put. Many expected
// cursor texts, such as "24,1" and "3,81", have these sizes worked in, so a change here means
// changing them too.
constexpr int W = 80, H = 25;

// A fresh 80x25 screen with the cursor where the user left it, already taken over unless the
// test is about the take-over.
void startAt(int row, int column, bool takeOverNow = true) {
  TerminalStart start;
  start.width = W;
  start.height = H;
  start.cursorRow = row;
  start.cursorColumn = column;
  startScreen(start);
  if (takeOverNow) {
    // The flags are set by hand instead of through a first operation, so a start on row H does not
    // run its pending scroll and the scroll count begins at 0.
    textScreen.takenOver = true;
    textScreen.pendingScroll = false;
  }
}

// Column c of the screen is at index c - 1 of the result, so substr(70) begins at column 71.
std::string rowText(int row) {
  std::string text;
  for (int column = 1; column <= W; ++column)
    text += static_cast<char>(textScreen.cell(row, column).code);
  return text;
}

// The column can read 81, one past the last: that is where the cursor rests after a text that
// fills its row.
std::string cursorText() {
  return std::to_string(textScreen.cursorRow) + "," + std::to_string(textScreen.cursorColumn);
}

// Marks every cell of a row with a letter so that scrolls can be followed.
void markRow(int row, char letter) {
  // Written straight into the cells, so neither the cursor nor the scroll count moves.
  for (int column = 1; column <= W; ++column)
    textScreen.cell(row, column) = {std::uint8_t(letter), 7};
}

// A text that would pass column 80 starts on a new row, unless the cursor is already in column 1,
// where it wraps instead.
TEST(TextScreen, FitRuleAndWrap) {
  struct Case {
    const char* name;
    int row, column, length;
    int firstRow, firstColumn;  // where the text's first character lands
    const char* cursorAfter;
  };
  // From column 71, 10 characters end at 71 + 10 - 1 = 80 and fit; from 72 they would end at 81
  // and go to row 4. 100 characters from column 2 go to row 6, fill its 80 columns and put 20 on
  // row 7, which leaves the cursor at 7,21.
  const Case cases[] = {
      {"fits exactly to the last column", 3, 71, 10, 3, 71, "3,81"},
      {"one too many starts a new row", 3, 72, 10, 4, 1, "4,11"},
      {"61 characters from column 21", 8, 21, 61, 9, 1, "9,62"},
      {"longer than a row from column 1 wraps", 5, 1, 85, 5, 1, "6,6"},
      {"exactly a row from column 1", 5, 1, 80, 5, 1, "5,81"},
      {"past the last column starts a new row", 5, 81, 1, 6, 1, "6,2"},
      {"longer than a row from column 2", 5, 2, 100, 6, 1, "7,21"},
  };
  for (const Case& c : cases) {
    startAt(c.row, 1);
    // Set directly because locate refuses column 81, which one of the cases starts from.
    textScreen.cursorColumn = c.column;
    printItem(std::string(c.length, 'x'));
    EXPECT_EQ(cursorText(), c.cursorAfter) << c.name;
    EXPECT_EQ(textScreen.cell(c.firstRow, c.firstColumn).code, 'x') << c.name;
    // The cell before the text must still be blank. Where the text moved to a new row, the last
    // cell of the row it left is looked at instead, to show that no part of it was written there.
    if (c.firstColumn > 1) {
      EXPECT_EQ(textScreen.cell(c.firstRow, c.firstColumn - 1).code, ' ') << c.name;
    } else if (c.firstRow > c.row) {
      EXPECT_EQ(textScreen.cell(c.row, W).code, ' ') << c.name;
    }
  }
}

// The text ends in column 80 and the cursor waits in column 81 of the same row. If it moved down
// at once, the line end would move it a second time and leave row 4 empty.
TEST(TextScreen, TextToTheLastColumnThenLineEndLeavesNoEmptyRow) {
  startAt(3, 71);
  printLine("abcdefghij");
  EXPECT_EQ(cursorText(), "4,1");
  EXPECT_EQ(rowText(3).substr(70), "abcdefghij");
  printItem("next");
  EXPECT_EQ(rowText(4).substr(0, 4), "next");
}

// An empty item changes nothing, while an empty line still carries out its line end; that moves
// the cursor but writes no cell.
TEST(TextScreen, EmptyText) {
  startAt(6, 9);
  auto before = textScreen.cells;
  printItem("");
  EXPECT_EQ(cursorText(), "6,9");
  EXPECT_EQ(textScreen.cells, before);
  printLine("");
  EXPECT_EQ(cursorText(), "7,1");
  EXPECT_EQ(textScreen.cells, before);
}

// The start on row H leaves a scroll pending, and printing nothing must not set it off.
TEST(TextScreen, EmptyTextChangesNothingBeforeTheTakeOver) {
  startAt(H, 5, false);
  printItem("");
  EXPECT_FALSE(textScreen.takenOver);
  EXPECT_TRUE(textScreen.pendingScroll);
}

TEST(TextScreen, LineEndScrollsTheWindowOnlyFromItsBottomRow) {
  struct Case {
    int row;
    const char* cursorAfter;
    bool scrolls;
  };
  const Case cases[] = {
      {1, "2,1", false}, {H - 2, "24,1", false}, {H - 1, "24,1", true}, {H, "24,1", true}};
  for (const Case& c : cases) {
    startAt(c.row, 7);
    // Rows 1 to 25 get the letters a to y, so after one scroll row r shows the letter that row r +
    // 1 had.
    for (int row = 1; row <= H; ++row) markRow(row, static_cast<char>('a' + row - 1));
    setColour(14, 1);
    printLine("");
    EXPECT_EQ(cursorText(), c.cursorAfter) << "row " << c.row;
    EXPECT_EQ(textScreen.scrolls, c.scrolls ? 1u : 0u) << "row " << c.row;
    EXPECT_EQ(rowText(H), std::string(W, 'y')) << "row " << c.row;  // never scrolled
    if (c.scrolls) {
      for (int row = 1; row <= H - 2; ++row)
        EXPECT_EQ(rowText(row), std::string(W, static_cast<char>('a' + row))) << row;
      EXPECT_EQ(rowText(H - 1), std::string(W, ' '));
      // The row that scrolls in takes the current colours, not those of the marked cells, which
      // have attribute 7: 14 + 16 * 1 = 30.
      for (int column = 1; column <= W; ++column)
        EXPECT_EQ(textScreen.cell(H - 1, column).attribute, 30) << column;
    } else {
      EXPECT_EQ(rowText(1), std::string(W, 'a'));
    }
  }
}

// 80 of the 85 characters fill row 24, the wrap scrolls them up to row 23, and the last 5 land on
// the new row 24 with the cursor in column 6.
TEST(TextScreen, WrapOnTheBottomRowScrollsAndRowHLineEndLandsInTheWindow) {
  startAt(H - 1, 1);
  printItem(std::string(85, 'w'));
  EXPECT_EQ(cursorText(), "24,6");
  EXPECT_EQ(rowText(H - 2), std::string(W, 'w'));
  EXPECT_EQ(rowText(H - 1).substr(0, 6), "wwwww ");

  startAt(1, 1);
  locate(H, 80);
  printItem("ef");  // does not fit: the line end from row H lands on H - 1
  EXPECT_EQ(cursorText(), "24,3");
  EXPECT_EQ(rowText(H - 1).substr(0, 2), "ef");
  // A cell still unknown shows that no part of "ef" was written in row H before the line end.
  EXPECT_FALSE(textScreen.isKnown(H, 80));
}

TEST(TextScreen, TabTo) {
  struct Case {
    int column, n;
    const char* cursorAfter;
    int blanks;  // blanks written, on the cursor's final row
  };
  // A target above 80 is taken as its remainder by 80, and one below 1 as 1: 86 becomes 6, and 160
  // becomes 0 and so 1. A target left of the cursor ends the line first, and the blanks then run
  // from column 1 of the next row: from column 10 to 6, five blanks on row 5.
  const Case cases[] = {
      {2, 6, "4,6", 4},   {6, 6, "4,6", 0},  {10, 6, "5,6", 5}, {4, 0, "5,1", 0},
      {4, -3, "5,1", 0},  {2, 86, "4,6", 4}, {81, 6, "5,6", 5}, {1, 80, "4,80", 79},
      {2, 160, "5,1", 0}, {3, 1, "5,1", 0},
  };
  for (const Case& c : cases) {
    startAt(4, c.column);
    // Both rows that the cursor can end on are filled, so that blanks written by tabTo stand out
    // from cells it left alone.
    markRow(4, 'x');
    markRow(5, 'x');
    tabTo(c.n);
    EXPECT_EQ(cursorText(), c.cursorAfter) << "column " << c.column << " tabTo " << c.n;
    const int row = textScreen.cursorRow, end = textScreen.cursorColumn;
    const std::string text = rowText(row);
    // The cursor's own cell is at index end - 1, so the blanks take the c.blanks places just
    // before it. From column 2 to 6 these are indexes 1 to 4, and index 0 must still hold an x.
    EXPECT_EQ(text.substr(end - 1 - c.blanks, c.blanks), std::string(c.blanks, ' '))
        << "column " << c.column << " tabTo " << c.n;
    // Blanks that begin in column 1 have no cell before them to look at.
    if (end - 1 - c.blanks > 0) {
      EXPECT_EQ(text[end - 2 - c.blanks], 'x') << "column " << c.column << " tabTo " << c.n;
    }
  }
}

TEST(TextScreen, ArgumentRangesRaiseError5) {
  startAt(1, 1);
  struct Case {
    const char* name;
    std::function<void()> call;
    int error;
  };
  // Each limit is tried on both sides, with error 0 for a call that must succeed. The text for
  // code 0 is compared with a string built by length, since a plain literal would end at the zero
  // byte and count as empty.
  const Case cases[] = {
      {"locate(0, 5)", [] { locate(0, 5); }, 5},
      {"locate(26, 1)", [] { locate(26, 1); }, 5},
      {"locate(3, 0)", [] { locate(3, 0); }, 5},
      {"locate(3, 81)", [] { locate(3, 81); }, 5},
      {"locate(-1, 1)", [] { locate(-1, 1); }, 5},
      {"locate(25, 1)", [] { locate(25, 1); }, 0},
      {"locate(1, 80)", [] { locate(1, 80); }, 0},
      {"setColour(32, 0)", [] { setColour(32, 0); }, 5},
      {"setColour(7, 16)", [] { setColour(7, 16); }, 5},
      {"setColour(-1, 0)", [] { setColour(-1, 0); }, 5},
      {"setColour(7, -1)", [] { setColour(7, -1); }, 5},
      {"setColour(31, 15)", [] { setColour(31, 15); }, 0},
      {"charText(256)", [] { charText(256); }, 5},
      {"charText(-1)", [] { charText(-1); }, 5},
      {"charText(0)", [] { EXPECT_EQ(charText(0), std::string(1, '\0')); }, 0},
      {"charText(255)", [] { EXPECT_EQ(charText(255), "\xFF"); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(raisedBy(c.call), c.error) << c.name;
}

// Arguments are checked before anything is stored: the cursor stays at 3,4 and the attribute at 2
// + 16 * 1 = 18.
TEST(TextScreen, FailedOperationsChangeNothing) {
  startAt(3, 4);
  setColour(2, 1);
  raisedBy([] { locate(26, 1); });
  raisedBy([] { setColour(32, 0); });
  EXPECT_EQ(cursorText(), "3,4");
  EXPECT_EQ(textScreen.attribute, 18);
}

TEST(TextScreen, AttributeFormula) {
  struct Case {
    int foreground, background, attribute;
  };
  // The attribute is the foreground's low four bits, plus 16 times the background's low three,
  // plus 128 for a foreground of 16 or more. So 20 on 3 gives 4 + 48 + 128 = 180, and background 9
  // counts as 1, giving 2 + 16 = 18.
  const Case cases[] = {{7, 0, 7},  {20, 3, 180},  {15, 1, 31},
                        {2, 9, 18}, {31, 15, 255}, {16, 0, 128}};
  for (const Case& c : cases) {
    startAt(1, 1);
    setColour(c.foreground, c.background);
    EXPECT_EQ(textScreen.attribute, c.attribute) << c.foreground << "," << c.background;
    printItem("a");
    EXPECT_EQ(textScreen.cell(1, 1).attribute, c.attribute);
  }
}

TEST(TextScreen, ClearScreenUsesTheCurrentAttribute) {
  startAt(H, 10, false);
  setColour(14, 1);
  printItem("written");
  clearScreen();
  EXPECT_EQ(cursorText(), "1,1");
  // Row H is included: the clear reaches the row that scrolling leaves alone, and makes its cells
  // known.
  for (int row = 1; row <= H; ++row)
    for (int column = 1; column <= W; ++column) {
      ASSERT_EQ(textScreen.cell(row, column), (ScreenCell{32, 30})) << row << "," << column;
      ASSERT_TRUE(textScreen.isKnown(row, column));
    }
}

TEST(TextScreen, ShownCodesAndControlCodes) {
  struct Case {
    const char* name;
    int row, column;
    std::string text;
    const char* cursorAfter;
    std::string rowAfter;  // the first 12 cells of the cursor's row
  };
  // Codes 28 to 31 move the cursor without writing, so the dots must survive. They stop at the
  // window's edges, and from row 25 they do not enter the window. Texts holding a zero byte are
  // given with their length, or they would end there.
  const Case cases[] = {
      {"glyph codes are shown", 5, 1, std::string("\x04\x10\x11\x00\x1B", 5), "5,6",
       std::string("\x04\x10\x11\x00\x1B.......", 12)},
      {"bell does not move", 5, 3, "\x07", "5,3", "............"},
      {"tab from 1 writes 8 blanks", 5, 1, "\t", "5,9", "        ...."},
      {"tab from 3", 5, 3, "\t", "5,9", "..      ...."},
      {"tab from 9 writes 8", 5, 9, "\tz", "5,18", "........    "},
      {"LF and CR are line ends", 5, 3, "a\nb\rc", "7,2", "c..........."},
      {"11 homes to the window top", 5, 3, "\x0B", "1,1", "............"},
      {"28 moves right", 5, 3, "\x1C", "5,4", "............"},
      {"28 from column 80 to the next row", 5, 80, "\x1C", "6,1", "............"},
      {"28 on the window bottom stays", 24, 80, "\x1C", "24,80", "............"},
      {"28 on row 25 moves right", 25, 3, "\x1C", "25,4", "............"},
      {"28 on row 25 at column 80 stays", 25, 80, "\x1C", "25,80", "............"},
      {"29 moves left", 5, 3, "\x1D", "5,2", "............"},
      {"29 from column 1 to the row above", 5, 1, "\x1D", "4,80", "............"},
      {"29 on the window top stays", 1, 1, "\x1D", "1,1", "............"},
      {"29 on row 25 at column 1 stays", 25, 1, "\x1D", "25,1", "............"},
      {"30 moves up", 5, 3, "\x1E", "4,3", "............"},
      {"30 on the window top stays", 1, 3, "\x1E", "1,3", "............"},
      {"30 on row 25 stays", 25, 3, "\x1E", "25,3", "............"},
      {"31 moves down", 5, 3, "\x1F", "6,3", "............"},
      {"31 on the window bottom stays", 24, 3, "\x1F", "24,3", "............"},
      {"31 on row 25 stays", 25, 3, "\x1F", "25,3", "............"},
  };
  for (const Case& c : cases) {
    startAt(1, 1);
    for (int row = 1; row <= H; ++row) markRow(row, '.');
    // Placed directly, after the rows are marked, so that nothing but the text under test can
    // change the cells.
    textScreen.cursorRow = c.row;
    textScreen.cursorColumn = c.column;
    printItem(c.text);
    EXPECT_EQ(cursorText(), c.cursorAfter) << c.name;
    EXPECT_EQ(rowText(textScreen.cursorRow).substr(0, 12), c.rowAfter) << c.name;
    EXPECT_EQ(textScreen.bells, c.text == "\x07" ? 1u : 0u) << c.name;
  }
}

// Tab stops are 8 apart, at 1, 9 and so on up to 73 and then 81. The second tab starts past the
// last column, so it goes to row 6 and writes its 8 blanks there.
TEST(TextScreen, TabAtTheRowEndAndFormFeed) {
  startAt(5, 80);
  printItem("\t");  // one blank in column 80 reaches column 81, one more than 80
  EXPECT_EQ(cursorText(), "5,81");
  printItem("\t");
  EXPECT_EQ(cursorText(), "6,9");

  setColour(4, 2);
  printItem("ab\x0C");
  EXPECT_EQ(cursorText(), "1,1");
  // Code 12 clears with the current colours, 4 + 16 * 2 = 36, down to the last cell of row H.
  EXPECT_EQ(textScreen.cell(H, W), (ScreenCell{32, 36}));
}

TEST(TextScreen, PendingScrollAtTheTakeOver) {
  // Started on the last row: the banner's first line end scrolls twice, and the next text
  // lands on row H - 1.
  startAt(H, 1, false);
  EXPECT_EQ(cursorText(), "24,1");
  EXPECT_TRUE(textScreen.pendingScroll);
  EXPECT_FALSE(textScreen.takenOver);
  printLine("");
  EXPECT_TRUE(textScreen.takenOver);
  // One scroll is the pending one, run at the take-over; the other comes from the line end on row
  // 24.
  EXPECT_EQ(textScreen.scrolls, 2u);
  EXPECT_EQ(cursorText(), "24,1");
  printLine("title");
  // Printed on row 24, then moved up one row by its own line end.
  EXPECT_EQ(rowText(H - 2).substr(0, 5), "title");
  EXPECT_FALSE(textScreen.isKnown(H, 1));  // row H left as it was

  struct Case {
    const char* name;
    std::function<void()> first;
  };
  // Any of these operations takes the screen over, even setColour, which writes no text, and each
  // must run the pending scroll exactly once.
  const Case firsts[] = {{"clearScreen", [] { clearScreen(); }},
                         {"setColour", [] { setColour(7, 0); }},
                         {"locate", [] { locate(3, 3); }},
                         {"text", [] { printItem("x"); }}};
  for (const Case& c : firsts) {
    startAt(H, 1, false);
    c.first();
    EXPECT_TRUE(textScreen.takenOver) << c.name;
    EXPECT_FALSE(textScreen.pendingScroll) << c.name;
    EXPECT_EQ(textScreen.scrolls, 1u) << c.name;
  }

  startAt(5, 1, false);  // not on the last row: nothing pending
  printLine("");
  EXPECT_EQ(textScreen.scrolls, 0u);
  EXPECT_EQ(cursorText(), "6,1");
}

// The cursor moves as a line end would move it, but nothing scrolls: on row 24 it stays in that
// row, and from row 25 it goes up to 24.
TEST(TextScreen, FollowLineEnd) {
  const int rows[][2] = {{1, 2}, {23, 24}, {24, 24}, {25, 24}};
  for (const auto& r : rows) {
    startAt(1, 1);
    textScreen.cursorRow = r[0];
    textScreen.cursorColumn = 33;
    auto before = textScreen.cells;
    followLineEnd();
    EXPECT_EQ(textScreen.cursorRow, r[1]) << "from row " << r[0];
    EXPECT_EQ(textScreen.cursorColumn, 1);
    EXPECT_EQ(textScreen.cells, before);
    EXPECT_EQ(textScreen.scrolls, 0u);
  }
}

struct StreamCase {
  const char* name;
  std::function<void()> run;
  // Null where the case checks the column alone.
  const char* bytes;
  int streamColumn;
};

TEST(TextScreen, StreamMode) {
  // The stream has a column of its own, and the fit rule and tabTo go by it. After 70 characters
  // it is 71, so 11 more would end at 81 and start a new line, leaving it at 12. A text longer
  // than 80 from column 1 is not wrapped, so 100 characters leave it at 101.
  const StreamCase cases[] = {
      {"banner lines",
       [] {
         printLine("");
         printLine("Title");
         printLine("Usage");
       },
       "\r\nTitle\r\nUsage\r\n", 1},
      {"LF and CR inside a text", [] { printItem("a\nb\rc"); }, "a\r\nb\r\nc", 2},
      {"other control codes pass unchanged and count", [] { printItem("\x07\t\x1B"); },
       "\x07\t\x1B", 4},
      {"fit rule reads the stream column",
       [] {
         printItem(std::string(70, 'x'));
         printItem("0123456789A");
       },
       nullptr, 12},
      {"stream runs past the width without wrapping",
       [] {
         printItem(std::string(100, 'y'));
         printItem("");
       },
       nullptr, 101},
      {"tabTo reads the stream column",
       [] {
         printItem("ab");
         tabTo(6);
       },
       "ab   ", 6},
      {"tabTo behind the stream column",
       [] {
         printItem("abcdefgh");
         tabTo(3);
       },
       "abcdefgh\r\n  ", 3},
  };
  for (const StreamCase& c : cases) {
    startAt(H, 1, false);
    streamed.clear();
    enterStreamMode(collectStream);
    c.run();
    // Printed bytes may still be waiting in the buffer, so streamed is complete only after the
    // flush.
    flushStream();
    if (c.bytes) {
      EXPECT_EQ(streamed, c.bytes) << c.name;
    }
    EXPECT_EQ(streamColumn(), c.streamColumn) << c.name;
    EXPECT_FALSE(textScreen.takenOver) << c.name;  // printed text never reaches the display
    EXPECT_EQ(cursorText(), "24,1") << c.name;
  }
}

// The 100 characters meet column 12 and so get a line end before them, but none inside, although
// they are wider than a row.
TEST(TextScreen, StreamModeFitRuleBreaksBeforeTheItem) {
  startAt(1, 1);
  streamed.clear();
  enterStreamMode(collectStream);
  printItem(std::string(70, 'x'));
  printItem("0123456789A");
  printItem(std::string(100, 'z'));
  flushStream();
  EXPECT_EQ(streamed, std::string(70, 'x') + "\r\n0123456789A\r\n" + std::string(100, 'z'));
}

// Only printed text is redirected. Colour, cursor and clear still act on the display and take it
// over, so "abc" leaves both the cursor and the cell at 10,20 as they were.
TEST(TextScreen, StreamModeStillMovesTheDisplay) {
  startAt(5, 5, false);
  enterStreamMode(collectStream);
  setColour(14, 1);
  locate(10, 20);
  EXPECT_TRUE(textScreen.takenOver);
  printItem("abc");
  EXPECT_EQ(cursorText(), "10,20");
  EXPECT_EQ(textScreen.cell(10, 20).code, ' ');
  clearScreen();
  EXPECT_EQ(textScreen.cell(25, 80).attribute, 30);
  flushStream();
}

TEST(TextScreen, LongStreamGoesOutWhole) {
  startAt(1, 1);
  streamed.clear();
  enterStreamMode(collectStream);
  const std::string line(300, 'q');
  for (int i = 0; i < 1000; ++i) printLine(line);
  flushStream();
  // Each line is 300 characters and a two-byte line end. The piece from the middle would be
  // shifted if any bytes before it were lost or written twice.
  EXPECT_EQ(streamed.size(), 1000u * 302u);
  EXPECT_EQ(streamed.substr(302 * 500, 302), line + "\r\n");
}

// The clear that starts the full-screen picture refuses a display smaller than the least one
// set, before the take-over: nothing is scrolled, cleared or hidden.
TEST(TextScreen, ClearRefusesADisplayBelowTheLeastOne) {
  // A display of exactly the least size passes; one column or one row less is refused with error
  // 5, even if the other measure is large enough.
  const struct {
    int width, height, error;
  } cases[] = {{79, 23, 0}, {80, 25, 0}, {200, 60, 0}, {78, 25, 5},
               {80, 22, 5}, {60, 20, 5}, {1, 2, 5}};
  for (const auto& c : cases) {
    TerminalStart start;
    start.width = c.width;
    start.height = c.height;
    // Starting on the last row leaves a scroll pending, so a take-over shows up as one scroll and
    // a refusal as none.
    start.cursorRow = c.height;
    startScreen(start);
    setLeastDisplay(79, 23);
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
    EXPECT_EQ(raisedBy([] { clearScreen(); }), c.error) << what;
    EXPECT_EQ(textScreen.takenOver, c.error == 0) << what;
    EXPECT_EQ(textScreen.scrolls, c.error == 0 ? 1u : 0u) << what;
  }
}

}  // namespace
}  // namespace paginum
