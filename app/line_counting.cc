#include "app/line_counting.h"

#include "app/call_sites.h"
#include "app/held_lines.h"
#include "app/stream_tally.h"
#include "app/tally_display.h"
#include "services/files/line_reader.h"
#include "services/screen/redirected_output.h"
#include "services/screen/refresh.h"

namespace paginum {

namespace {

constexpr int inputFile = 1;

// How the passes reach the user. Either way each line read is followed by the whole lines
// that the reader holds besides, taken from its block at once; a device holds none, so there
// every line is a pass of its own.
enum class CountingMode {
  // On the screen the passes of those lines are formed at once into the picture they leave.
  formedPasses,
  // Redirected output gets the bytes of every pass, in order.
  streamedPasses,
};

// While one line is read, the counts of the lines before it reach the terminal on the clock;
// while a pipe or a device keeps the reader waiting, the picture is brought up to date first.
constexpr ReadingSteps keepingTheScreenLive = {
    .whileLineIsRead = refreshIfDue,
    .beforeWaiting = showWhileWaiting,
};

// The end test and the line read of one pass; false at the end of the data.
bool readNextLine(Text& lineText) {
  enterCall(CallSite::countAtEnd);
  if (atEnd(inputFile, keepingTheScreenLive)) return false;
  enterCall(CallSite::countSelectInput);
  selectInputFile(inputFile);
  enterCall(CallSite::countReadLine);
  readSelectedLine(lineText, keepingTheScreenLive);
  return true;
}

}  // namespace

CountingSummary countLines(LineTally& tally, const CountingOptions& options) {
  // The frame and the layout before any read, which may take long: a line may never end.
  refreshDisplay();
  CountingSummary summary;
  if (countWithThreads(inputFile, tally, options)) {
    summary.threaded = true;
    return summary;
  }
  const CountingMode mode =
      inStreamMode() ? CountingMode::streamedPasses : CountingMode::formedPasses;
  Text lineText;
  bool tallyShown = false;
  for (;;) {
    const LineTally before = tally;
    // One pass of the line read for the line that the reader does not hold whole; it fetches
    // the next block and meets the read errors exactly where the line-by-line loop would.
    if (!readNextLine(lineText)) return summary;
    const bool lineIsEmpty = textIsEmpty(lineText);
    countLine(tally, lineIsEmpty);
    switch (mode) {
      case CountingMode::formedPasses:
        summary.heldLinesTaken += countHeldLines(inputFile, tally);
        showPasses(before, tally, tallyShown || !lineIsEmpty);
        break;
      case CountingMode::streamedPasses:
        streamTally(tally);
        summary.heldLinesTaken += streamHeldLines(inputFile, tally);
        break;
    }
    tallyShown = true;
    // The terminal catches up with the model on the clock, once a block.
    refreshIfDue();
  }
}

}  // namespace paginum
