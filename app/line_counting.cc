#include "app/call_sites.h"
#include "app/line_counting_testing.h"
#include "app/stream_tally.h"
#include "services/files/line_reader.h"
#include "services/screen/refresh.h"

namespace paginum {

namespace {

constexpr int inputFile = 1;

// While one line is read, the counts of the lines before it reach the terminal on the clock;
// while a pipe or a device keeps the reader waiting, the picture is brought up to date first.
constexpr ReadingSteps keepingTheScreenLive = {
    .whileLineIsRead = refreshIfDue,
    .beforeWaiting = showWhileWaiting,
};

// The end test and the line read of one pass; false at the end of the data.
bool readNextLine(std::string& lineText) {
  enterCall(CallSite::countAtEnd);
  if (atEnd(inputFile, keepingTheScreenLive)) return false;
  enterCall(CallSite::countSelectInput);
  selectInputFile(inputFile);
  enterCall(CallSite::countReadLine);
  readSelectedLine(lineText, keepingTheScreenLive);
  return true;
}

// One pass per line: on the screen its numbers, in redirected output the bytes of its pass.
void countLinesOneByOne(LineTally& tally) {
  PassWriter passes(tally);
  std::string lineText;
  for (;;) {
    if (!readNextLine(lineText)) return;
    writePasses(&passes, lineText.empty() ? 1 : 0, 1);
    // The terminal catches up with the model on the clock.
    refreshIfDue();
  }
}

}  // namespace

// Both bring the terminal up to date with the frame and the layout before any read, which may
// take long: a line may never end.
void countLines(LineTally& tally, const CountingOptions& options) {
  refreshDisplay();
  if (!countInUnits(inputFile, tally, options)) countLinesOneByOne(tally);
}

// The run's own count leaves its threads to the process exit.
void countLines(LineTally& tally) {
  CountingOptions run;
  run.threadsLeftToExit = true;
  countLines(tally, run);
}

}  // namespace paginum
