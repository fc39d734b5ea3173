#pragma once

#include <memory>
#include <string>

#include "services/files/line_reader.h"

// What the reader's tests and fuzzing reach that the program does not: the open file's own
// entry, and a handle entered as an open file.
namespace paginum {

enum class EntryKind { fileSystem, keyboard, serialPort };

// One open file: the host input it reads from, and what the line rules need to know of it.
struct FileEntry : HostInput {
  int fileNumber = 0;
  EntryKind kind = EntryKind::fileSystem;
  std::string fullName;
};

// Enters a host input that is open already as an open file of the given kind: learns how to
// read it, and switches a terminal to raw mode (57 when refused). Every open ends here; a
// handle opened some other way (a pipe, a file in memory) comes in here as well.
FileEntry& adoptHandle(int fileNumber, HostInput input, std::string fullName,
                       EntryKind kind = EntryKind::fileSystem);

// The open file with that number, or nullptr: the tests look at its state and replace the
// host calls it reads with.
FileEntry* findOpenFile(int fileNumber);

}  // namespace paginum
