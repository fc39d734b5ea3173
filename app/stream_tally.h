#pragma once

#include "app/line_tally.h"

namespace paginum {

// Writes to standard output what one pass's 34 printed numbers write there when output is
// redirected, byte for byte the same as showTally in stream mode, and leaves the same cursor
// and colours. Each pass is one block formed from the last one; off stream mode, or when a
// number would not start a stream line, it is showTally itself.
void streamTally(const LineTally& tally);

// Counts the whole lines that the reader of the file holds beyond the line it delivered, and
// writes the pass of each in turn.
void streamHeldLines(int fileNumber, LineTally& tally);

}  // namespace paginum
