#include "services/files/line_reader.h"

#include "services/runtime/run_time_error.h"

namespace paginum {

// STUB: every open fails until the reader is written.
std::vector<std::unique_ptr<FileEntry>> fileTable;

void openInput(const Text& name, int) {
  if (name.empty()) raiseError(52);
  raiseError(53);
}
std::int16_t atEnd(int) { return -1; }
void selectInputFile(int) { raiseError(52); }
void readSelectedLine(Text&) { raiseError(62); }
void readLine(int fileNumber, Text& target) {
  selectInputFile(fileNumber);
  readSelectedLine(target);
}
void closeFile(int) {}
void closeAllFiles() {}
bool textIsEmpty(const Text& text) { return text.empty(); }
int compareText(const Text& a, const Text& b) { return a.compare(b); }
void assignText(Text& target, Text&& source) { target = std::move(source); }
void assignText(Text& target, const Text& source) { target = source; }
int nextByte(FileEntry&) { return -1; }
void pushBack(FileEntry&) {}

}  // namespace paginum
