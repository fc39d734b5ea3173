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

// The open files, at most one entry for each number 1..255.
extern std::vector<std::unique_ptr<FileEntry>> fileTable;

void openInput(const Text& name, int fileNumber);
std::int16_t atEnd(int fileNumber);  // -1 at the end of the data, 0 while a byte can be read

// The line read takes two steps, each its own call of the main routine.
void selectInputFile(int fileNumber);  // makes the file the current input file
void readSelectedLine(Text& target);   // reads the next line of the current input file

void closeFile(int fileNumber);
void closeAllFiles();

// Called every few thousand bytes while one line is read, so that the program can keep its
// screen up to date during a line that takes long to arrive, or never ends.
extern void (*whileLineIsRead)();

// The two read primitives under atEnd and readSelectedLine. nextByte gives -1 at the end of data.
int nextByte(FileEntry& entry);
void pushBack(FileEntry& entry);

// Enters a host input that is open already as an open file of the given kind: learns how to
// read it, and switches a terminal to raw mode (57 when refused). Every open ends here; a
// handle opened some other way (a pipe, a file in memory) comes in here as well.
FileEntry& adoptHandle(int fileNumber, HostInput input, std::string fullName,
                       EntryKind kind = EntryKind::fileSystem);

}  // namespace paginum
