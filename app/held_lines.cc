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

// The reader when the bytes it still has to deliver may hold whole lines, and where those
// that the host still holds end: a mapped window loses pages when its file is cut short.
FileEntry* heldBytes(int fileNumber, std::size_t& end) {
  FileEntry* entry = findInput(fileNumber);
  if (!entry || entry->characterDevice) return nullptr;
  const ReadState& read = entry->read;
  if (!read.moreData || read.position >= read.length) return nullptr;
  end = intactFetchedBytes(*entry);
  return read.position < end ? entry : nullptr;
}

// Leaves the reader after the lines taken. The lines counted have their line ends among bytes
// the host held when they were read; should it have lost pages of them meanwhile, the fetched
// bytes end where the data now end, and never before the lines taken.
void leaveReaderAfter(FileEntry& entry, const ScanResult& scan) {
  entry.read.position += scan.consumed;
  intactFetchedBytes(entry);
}

}  // namespace

std::uint64_t countHeldLines(int fileNumber, LineTally& tally) {
  std::size_t end = 0;
  FileEntry* entry = heldBytes(fileNumber, end);
  if (!entry) return 0;
  ReadState& read = entry->read;
  const ScanResult scan = scanCompleteLines(read.bytes + read.position, end - read.position);
  leaveReaderAfter(*entry, scan);
  addLines(tally, scan.lines, scan.emptyLines);
  return scan.lines;
}

std::uint64_t takeHeldLineWords(int fileNumber, LineWordSink sink, void* context) {
  std::size_t end = 0;
  FileEntry* entry = heldBytes(fileNumber, end);
  if (!entry) return 0;
  ReadState& read = entry->read;
  const ScanResult scan =
      scanLineWords(read.bytes + read.position, end - read.position, noLineLimit, sink, context);
  leaveReaderAfter(*entry, scan);
  return scan.lines;
}

}  // namespace paginum
