#pragma once

#include "app/line_counting.h"

namespace paginum {

// Writes to standard output what one pass's 34 printed numbers write there when output is
// redirected, byte for byte the same as showTally in stream mode.
void streamTally(const LineTally& tally);

}  // namespace paginum
