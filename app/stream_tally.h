#pragma once

#include <cstdint>

#include "app/line_tally.h"

namespace paginum {

// Writes to standard output what one pass's 34 printed numbers write there when output is
// redirected, byte for byte the same as showTally in stream mode, and leaves the same cursor
// and colours. Each pass is one block formed from the last one; off stream mode, or when a
// number would not start a stream line, it is showTally itself.
void streamTally(const LineTally& tally);

// Counts `count` more lines (at most 64), line k empty when bit k of emptyLines is set, and
// writes the pass of each in turn, as streamTally would after each.
void streamPasses(LineTally& tally, std::uint64_t emptyLines, unsigned count);

}  // namespace paginum
