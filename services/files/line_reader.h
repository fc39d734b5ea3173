#pragma once

#include <cstdint>

#include "services/files/host_input.h"
#include "services/runtime/limits.h"

// The sequential input service: the table of open files and the line rules over their bytes.
namespace paginum {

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

// The handle of a regular file of which nothing has been fetched yet, for a count that reads
// it in the reader's place from its start; -1 for any other file.
int untouchedRegularFile(int fileNumber);

// Ends the file's data where another reader has taken it to its end: the next end test finds
// the end at once.
void endData(int fileNumber);

}  // namespace paginum
