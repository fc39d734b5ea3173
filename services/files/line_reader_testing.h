#pragma once

#include "services/files/line_reader.h"

// What the reader's tests reach that the program does not: the open file's own entry.
namespace paginum {

// The open file with that number, or nullptr: the tests look at its state and replace the
// host calls it reads with.
FileEntry* findOpenFile(int fileNumber);

// Has the open file read in blocks through `read` from here on, in place of the host's call.
inline void readThroughStandIn(FileEntry& entry, ssize_t (*read)(int, void*, std::size_t)) {
  entry.calls.read = read;
  entry.readsHandleBytes = false;
  entry.read.mapping = false;
}

}  // namespace paginum
