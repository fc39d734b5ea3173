#include "app/held_lines.h"

#include <memory>

#include "services/files/line_reader.h"

namespace paginum {

namespace {

FileEntry* findInput(int fileNumber) {
  for (const std::unique_ptr<FileEntry>& entry : fileTable)
    if (entry->fileNumber == fileNumber) return entry.get();
  return nullptr;
}

// The reader's state when the bytes it still has to deliver may hold whole lines.
ReadState* heldBytes(int fileNumber) {
  FileEntry* entry = findInput(fileNumber);
  if (!entry || entry->characterDevice) return nullptr;
  ReadState& read = entry->read;
  if (!read.moreData || read.position >= read.length) return nullptr;
  return &read;
}

}  // namespace

std::uint64_t countHeldLines(int fileNumber, LineTally& tally) {
  ReadState* read = heldBytes(fileNumber);
  if (!read) return 0;
  const ScanResult scan =
      scanCompleteLines(read->bytes + read->position, read->length - read->position);
  read->position += scan.consumed;
  addLines(tally, scan.lines, scan.emptyLines);
  return scan.lines;
}

std::uint64_t takeHeldLineWords(int fileNumber, LineWordSink sink, void* context) {
  ReadState* read = heldBytes(fileNumber);
  if (!read) return 0;
  const ScanResult scan = scanLineWords(read->bytes + read->position, read->length - read->position,
                                        noLineLimit, sink, context);
  read->position += scan.consumed;
  return scan.lines;
}

}  // namespace paginum
