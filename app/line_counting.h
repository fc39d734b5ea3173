#pragma once

#include "services/screen/number_display.h"

namespace paginum {

struct LineTally {
  Single lines = 0;
  Single emptyLines = 0;
};
// Zeroed by the main routine before anything else; tests may set it before countLines to start
// the counters near a value of interest without a huge file.
extern LineTally lineTally;

// The page count shown for `lines` at a page length of `divisor`.
Single pageCount(Single lines, Single divisor);

// One line counted: both counters grow in Single arithmetic, so they stop at 16,777,216.
void countLine(LineTally& tally, bool lineIsEmpty);

// Rewrites all 34 numbers of the measuring screen from the tally.
void showTally(const LineTally& tally);

// Reads file 1 to its end, one pass per line, keeping the screen live.
void countLines();

}  // namespace paginum
