#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace paginum {

using Text = std::string;

enum class EntryKind { fileSystem, keyboard, serialPort };

// Bytes fetched from the host and not yet delivered.
struct ReadState {
  std::vector<std::uint8_t> buffer;
  std::size_t position = 0;  // next byte to deliver
  std::size_t length = 0;    // bytes fetched into buffer
  bool moreData = true;
};

struct FileEntry {
  int fileNumber = 0;
  int handle = -1;
  EntryKind kind = EntryKind::fileSystem;
  bool characterDevice = false;  // read one byte at a time; 0x1A is data
  std::string fullName;
  ReadState read;
};

// The open files, at most one entry for each number 1..255.
extern std::vector<std::unique_ptr<FileEntry>> fileTable;

void openInput(const Text& name, int fileNumber);
std::int16_t atEnd(int fileNumber);  // -1 at the end of the data, 0 while a byte can be read

// The line read takes two steps, each its own call of the main routine.
void selectInputFile(int fileNumber);  // makes the file the current input file
void readSelectedLine(Text& target);   // reads the next line of the current input file
void readLine(int fileNumber, Text& target);  // both steps

void closeFile(int fileNumber);
void closeAllFiles();

bool textIsEmpty(const Text& text);
int compareText(const Text& a, const Text& b);  // <0, 0, >0
void assignText(Text& target, Text&& source);
void assignText(Text& target, const Text& source);

// The two read primitives under atEnd and readLine. nextByte gives -1 at the end of data.
int nextByte(FileEntry& entry);
void pushBack(FileEntry& entry);

}  // namespace paginum
