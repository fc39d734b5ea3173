#pragma once

#include <cstdint>

#include "app/line_tally.h"
#include "services/files/line_scan.h"

namespace paginum {

// The whole lines that the reader of a file holds beyond the line it delivered. The counting
// loop takes them from the reader's block itself, without a line read for each, and leaves the
// reader at the next line start, where the next line read goes on. A device, read a byte at a
// time, never holds one.

// Counts them into the tally, which holds whole counts; returns how many it took.
std::uint64_t countHeldLines(int fileNumber, LineTally& tally);

// Hands the line ends of each 64-byte word of them to sink, in order; returns how many lines.
std::uint64_t takeHeldLineWords(int fileNumber, LineWordSink sink, void* context);

}  // namespace paginum
