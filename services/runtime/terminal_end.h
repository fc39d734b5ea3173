#pragma once

// What both hosts' terminal files write at an end that cannot go through the screen, and where
// it leaves the cursor (parkCursorOnSignal). Only the terminal's own files include this.
#include <string_view>

namespace paginum {

// The cursor is placed by the run's own end: an end by a signal leaves it where it is.
void forgetParking();

// Margins and SGR reset, the cursor shown, then the cursor to column 1 of the parking row (and
// the line feed that makes room when that row is the bottom one and holds the picture), each
// through `write`. Async-signal-safe, as `write` must be.
void writeEndingBytes(void (*write)(std::string_view bytes));

}  // namespace paginum
