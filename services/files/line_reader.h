#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/files/host_input.h"
#include "services/runtime/limits.h"
#include "services/text/text.h"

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

void openInput(const Text& name, int fileNumber);
// -1 at the end of the data, 0 while a byte can be read.
std::int16_t atEnd(int fileNumber, const ReadingSteps& steps = {});

// The line read takes two steps, each its own call of the main routine. The rules it reads a
// line by are set out, with a worked byte string for each, in docs/line-rules.md.
void selectInputFile(int fileNumber);  // makes the file the current input file
// Reads the next line of the current input file.
void readSelectedLine(Text& target, const ReadingSteps& steps = {});

void closeFile(int fileNumber);
void closeAllFiles();

// The open file with that number, or nullptr: for the reader's tests, which look at and
// replace what it reads with.
FileEntry* findOpenFile(int fileNumber);

// The two read primitives under atEnd and readSelectedLine. nextByte gives -1 at the end of data.
int nextByte(FileEntry& entry, BeforeWaiting beforeWaiting = nullptr);
void pushBack(FileEntry& entry);

// The bytes that the reader of a file has fetched and not yet delivered, as far as the host
// still holds them; none for a device, read a byte at a time, or at the end of the data. A
// scanner may take the whole lines among them itself (a line that ends with their last byte,
// a CR, is not whole yet: an LF after it would belong to it), and leaves the reader after them
// with passHeldBytes; the next end test or line read goes on from there.
struct HeldBytes {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};
HeldBytes heldBytes(int fileNumber);

// Leaves the reader of the file `count` bytes further on, at the start of a line among the
// bytes that heldBytes gave.
void passHeldBytes(int fileNumber, std::size_t count);

// The handle of a file that other readers may read from its start in its place, or -1: a
// regular file read with the host's own read, of which nothing has been fetched yet.
int untouchedRegularFile(int fileNumber);

// Ends the file's data where another reader has taken it to its end: the next end test finds
// the end at once.
void endData(int fileNumber);

// Enters a host input that is open already as an open file of the given kind: learns how to
// read it, and switches a terminal to raw mode (57 when refused). Every open ends here; a
// handle opened some other way (a pipe, a file in memory) comes in here as well.
FileEntry& adoptHandle(int fileNumber, HostInput input, std::string fullName,
                       EntryKind kind = EntryKind::fileSystem);

}  // namespace paginum
