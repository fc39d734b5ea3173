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

// What showTally leaves after each of the passes from the tally `before` (not counted in)
// up to `after` in turn, formed at once: the same cells, cursor and colours. The passes are
// lines before + 1 .. after, up to the counters' limit; emptyBeforePrinted tells whether the
// empty count of `before` stands in its slot already or was printed by the first pass.
void showPasses(const LineTally& before, const LineTally& after, bool emptyBeforePrinted);

// Reads file 1 to its end, keeping the screen live: the picture at every refresh is the one
// that the passes of the lines counted so far, one per line, would leave.
void countLines();

}  // namespace paginum
