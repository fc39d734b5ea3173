#pragma once

#include <cstddef>
#include <cstdint>

namespace paginum {

// Why a bulk scan handed the rest of its range back to the caller.
enum class ScanStop {
  rangeEnd,   // the next line is not complete within the range
  endMarker,  // the next line reaches a 0x1A: the data end there
  longLine,   // the next line stores more than 32,766 bytes: the line read raises 5 on it
};

struct ScanResult {
  std::uint64_t lines = 0;
  std::uint64_t emptyLines = 0;
  std::size_t consumed = 0;  // bytes of the counted lines, line ends included; a line start
  ScanStop stop = ScanStop::rangeEnd;
};

// Counts the lines of a file's bytes as the line read would deliver them, starting at a line
// start. Only lines whose end is settled inside the range are counted: the terminating CR and
// the byte after it (which decides whether an LF is taken with it) both lie inside, no 0x1A is
// met, and the line stores at most 32,766 bytes. The caller reads on from data + consumed with
// the per-line reader, or scans again once more bytes have arrived. With afterLineEnd the byte
// before the range is a CR that ended a line, and the range's first byte is that line end's LF
// test: the scan reads it, so that no one else need read it before.
ScanResult scanCompleteLines(const std::uint8_t* data, std::size_t size, bool afterLineEnd = false);

// For every 64-byte word at data + wordOffset that ends at least one counted line: bit i of
// lineEnds marks the CR at wordOffset + i that ends a line, and emptyLineEnds the subset of those
// whose line is empty, so the lines come in order by scanning the bits from the lowest.
using LineWordSink = void (*)(void* context, std::size_t wordOffset, std::uint64_t lineEnds,
                              std::uint64_t emptyLineEnds);

// scanCompleteLines that also hands every word's line ends to sink.
ScanResult scanLineWords(const std::uint8_t* data, std::size_t size, LineWordSink sink,
                         void* context, bool afterLineEnd = false);

}  // namespace paginum
