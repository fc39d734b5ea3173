#pragma once

#include <cstddef>
#include <cstdint>

#include "app/line_tally.h"

namespace paginum {

struct StreamForming;  // app/stream_forming.h

// Writes to standard output what one pass's 34 printed numbers write there when output is
// redirected, byte for byte the same as showTally in stream mode, and leaves the same cursor
// and colours. Each pass is one block formed from the last one; off stream mode, or when a
// number would not start a stream line, it is showTally itself.
void streamTally(const LineTally& tally);

// Counts `count` more lines (at most 64), line k empty when bit k of emptyLines is set, and
// writes the pass of each in turn, as streamTally would after each.
void streamPasses(LineTally& tally, std::uint64_t emptyLines, unsigned count);

// streamPasses with the passes formed by the threads of `forming`: the tally and the display
// state are at once those after them, and their bytes reach the stream in order by the time
// writeStreamLines returns. Passes that would not be plain stream lines are written here, after
// those handed over before them.
void streamPassesFormedApart(StreamForming& forming, LineTally& tally, std::uint64_t emptyLines,
                             unsigned count);

}  // namespace paginum
