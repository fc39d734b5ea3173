#include "app/held_lines.h"

#include "services/files/line_reader.h"

namespace paginum {

std::uint64_t countHeldLines(int fileNumber, LineTally& tally) {
  const HeldBytes held = heldBytes(fileNumber);
  if (held.size == 0) return 0;
  const ScanResult scan = scanCompleteLines(held.bytes, held.size);
  passHeldBytes(fileNumber, scan.consumed);
  addLines(tally, scan.lines, scan.emptyLines);
  return scan.lines;
}

std::uint64_t takeHeldLineWords(int fileNumber, LineWordSink sink, void* context) {
  const HeldBytes held = heldBytes(fileNumber);
  if (held.size == 0) return 0;
  const ScanResult scan = scanLineWords(held.bytes, held.size, noLineLimit, sink, context);
  passHeldBytes(fileNumber, scan.consumed);
  return scan.lines;
}

}  // namespace paginum
