#pragma once

#include <cstdint>

#include "services/runtime/numbers.h"

namespace paginum {

struct StreamForming;  // app/stream_forming.h

// Writes the pass of each line a count takes in order: the 34 printed numbers of showTally, which
// in stream mode are plain stream lines whose bytes follow from the pass before. Where they are
// not (on the screen, a number that would not start a stream line, a screen that a pass does not
// fit), each pass is showTally itself. Which of the two holds is seen once, when the count
// starts: a pass leaves it as it found it.
struct PassWriter {
  explicit PassWriter(LineTally& tally, StreamForming* forming = nullptr);

  LineTally& tally;
  // The threads that form the stream's bytes, where they started; else this thread forms them.
  StreamForming* forming;
  bool plain;
};

// Counts `count` more lines (at most 64), line k empty when bit k of emptyLines is set, and
// writes the pass of each in turn; `writer` is a PassWriter. With forming threads the tally and
// the display state are at once those after the lines, and their bytes reach the stream in order
// by the time writeStreamLines returns.
void writePasses(void* writer, std::uint64_t emptyLines, unsigned count);

}  // namespace paginum
