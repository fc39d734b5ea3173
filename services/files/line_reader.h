#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/files/host_input.h"
#include "services/runtime/limits.h"

// The sequential input service: the table of open files and the line rules over their bytes.
namespace paginum {

enum class EntryKind { fileSystem, keyboard, serialPort };

// One open file: the host input it reads from, and what the line rules need to know of it.
struct FileEntry : HostInput {
  int fileNumber = 0;
  EntryKind kind = EntryKind::fileSystem;
  std::string fullName;
};

// What the caller of a read does while the reader works for it: keep its screen up to date
// during a line that takes long to arrive, or never ends (every few thousand bytes of one
// line), and before a fetch from a pipe or a device, which may wait. Either may be none.
struct ReadingSteps {
  void (*whileLineIsRead)() = nullptr;
  BeforeWaiting beforeWaiting = nullptr;
};

void openInput(const std::string& name, int fileNumber);
// -1 at the end of the data, 0 while a byte can be read.
std::int16_t atEnd(int fileNumber, const ReadingSteps& steps = {});

// The line read takes two steps, each its own call of the main routine. The rules it reads a
// line by are set out, with a worked byte string for each, in docs/line-rules.md.
void selectInputFile(int fileNumber);  // makes the file the current input file
// Reads the next line of the current input file.
void readSelectedLine(std::string& target, const ReadingSteps& steps = {});

void closeFile(int fileNumber);
void closeAllFiles();

// A regular file's bytes block by block, for a count that takes each block as a unit and
// leaves the reader at its end. The reader must stand at a line start when the first block is
// asked for. Blocks are mapped windows or the bytes of a read, whatever the reader fetches.
struct FileBlock {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;  // 0 at the end of the data, and only there
  // The bytes lie in a shared mapping of the file, where another process writing the file in
  // place changes them while they are read; else they are the reader's own copy.
  bool mapped = false;
};

// Whether the file is read block by block that way: a regular file, neither a device nor a
// pipe, whose bytes may take long to come or come a byte at a time.
bool readsInBlocks(int fileNumber);

// The bytes the reader holds from its position on, fetching the next block when it holds none
// (the fetch raises the read error there); none at the end of the data.
FileBlock nextBlock(int fileNumber);

// After the block's bytes were taken: how many of them the host still held (a file cut short
// meanwhile ends there, and after a page the host lost the next fetch reads the file again).
// The reader is left after those it held.
std::size_t passBlock(int fileNumber);

// The handle of a file that other readers may read from its start in its place, or -1: a
// regular file read with the host's own read, of which nothing has been fetched yet.
int untouchedRegularFile(int fileNumber);

// Ends the file's data where another reader has taken it to its end: the next end test finds
// the end at once.
void endData(int fileNumber);

// Leaves the file's handle open to the process exit: its close closes nothing, so that threads
// left reading it at the end of a run never read a handle closed, or taken by another file.
void leaveHandleToExit(int fileNumber);

// Enters a host input that is open already as an open file of the given kind: learns how to
// read it, and switches a terminal to raw mode (57 when refused). Every open ends here; a
// handle opened some other way (a pipe, a file in memory) comes in here as well.
FileEntry& adoptHandle(int fileNumber, HostInput input, std::string fullName,
                       EntryKind kind = EntryKind::fileSystem);

}  // namespace paginum
