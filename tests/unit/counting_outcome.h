#pragma once

// What a run of the counting loop comes to, for the tests that hold one way of counting against
// another: the counts, the error and its call site, the screen and the redirected bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/call_sites.h"
#include "app/tally_display.h"
#include "services/files/line_reader.h"
#include "services/runtime/numbers.h"
#include "services/runtime/run_time_error.h"
#include "services/screen/redirected_output.h"
#include "services/screen/text_screen.h"
#include "tests/unit/captured_stream.h"
#include "tests/unit/measuring_screen_fixture.h"

namespace paginum {

// Everything of the screen model that the terminal is made to show.
struct Picture {
  std::vector<ScreenCell> cells;
  std::vector<bool> known;
  int cursorRow, cursorColumn, foreground, background, attribute;
  bool operator==(const Picture&) const = default;
};

inline Picture picture() {
  const TextScreen& s = textScreen;
  return {s.cells, s.known, s.cursorRow, s.cursorColumn, s.foreground, s.background, s.attribute};
}

struct Outcome {
  bool opened = false;
  LineTally tally;
  int error = 0;
  std::uint16_t site = 0;
  Picture screen;
  std::string stream;
  bool operator==(const Outcome& other) const {
    return opened == other.opened && tally.lines == other.tally.lines &&
           tally.emptyLines == other.tally.emptyLines && error == other.error &&
           site == other.site && screen == other.screen && stream == other.stream;
  }
};

// One pass per line as the program's rules state it, the picture and the stream every counting
// path must give: the end test, the line read (the reference of the line rules), the line
// counted and all 34 numbers printed, with none of the counting loop's ways to the same result
// (no units, no batches, no pass images). It keeps whether each line it read was empty.
inline std::vector<bool> emptyLinesRead;
inline void countOnePassPerLine(LineTally& tally) {
  std::string lineText;
  for (;;) {
    enterCall(CallSite::countAtEnd);
    if (atEnd(1)) return;
    enterCall(CallSite::countSelectInput);
    selectInputFile(1);
    enterCall(CallSite::countReadLine);
    readSelectedLine(lineText);
    emptyLinesRead.push_back(lineText.empty());
    countLine(tally, lineText.empty());
    showTally(tally);
  }
}

// One run on the measuring screen, redirected when `stream`: `count` opens the file and counts
// it into the outcome's tally, which starts at `start`, until a run-time error ends it, as it
// would the program; the files are then closed and the redirected bytes written.
template <typename Count>
Outcome runCounting(const LineTally& start, bool stream, Count count) {
  startMeasuringScreen();
  streamed.clear();
  if (stream) enterStreamMode(collectStream);
  Outcome outcome;
  outcome.tally = start;
  try {
    count(outcome);
  } catch (const RunTimeError& error) {
    outcome.error = static_cast<int>(error.number);
    outcome.site = error.offset;
  }
  closeAllFiles();
  flushStream();
  leaveStreamMode();
  outcome.screen = picture();
  outcome.stream = streamed;
  return outcome;
}

}  // namespace paginum
