#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/files/text.h"
#include "services/runtime/limits.h"

namespace paginum {

enum class EntryKind { fileSystem, keyboard, serialPort };

// Bytes fetched from the host and not yet delivered. bytes[position..length) are the bytes
// still to come; a scanner may take whole lines from there itself, as long as it leaves
// position at the start of a line and fetches nothing: the next atEnd or readSelectedLine
// then goes on from there. A line that ends with the CR at bytes[length - 1] is not whole
// yet, since an LF after it would belong to it.
struct ReadState {
  std::vector<std::uint8_t> buffer;
  std::size_t position = 0;  // next byte to deliver
  std::size_t length = 0;    // bytes fetched
  bool moreData = true;      // cleared for good at the end of the data
  // The fetched bytes: buffer.data(), or a window of a regular file mapped in memory, which
  // spares the copy. bytes[position..length) are the bytes still to come either way.
  const std::uint8_t* bytes = nullptr;
  bool mapping = false;    // fetches map windows of the file in place of read()
  void* window = nullptr;  // the mapped window, mapped bytes long
  std::size_t mapped = 0;
  std::uint64_t fileOffset = 0;  // where the next window starts
};

struct FileEntry {
  int fileNumber = 0;
  int handle = -1;
  bool ownsHandle = true;  // false for the keyboard, which reads standard input
  EntryKind kind = EntryKind::fileSystem;
  bool characterDevice = false;  // read one byte at a time; 0x1A is data
  bool modesChanged = false;     // savedModes go back at close
  termios savedModes{};
  std::string fullName;
  ReadState read;
};

// The open files, at most one entry for each number 1..255.
extern std::vector<std::unique_ptr<FileEntry>> fileTable;

// Bytes fetched from a file at a time; a character device gives one.
inline constexpr std::size_t fileBlockSize = 64 * 1024;

// Bytes of a regular file mapped at a time, when the host lets them be pinned in memory.
inline constexpr std::size_t mappedWindowSize = 4 * 1024 * 1024;

void openInput(const Text& name, int fileNumber);
std::int16_t atEnd(int fileNumber);  // -1 at the end of the data, 0 while a byte can be read

// The line read takes two steps, each its own call of the main routine.
void selectInputFile(int fileNumber);         // makes the file the current input file
void readSelectedLine(Text& target);          // reads the next line of the current input file
void readLine(int fileNumber, Text& target);  // both steps

void closeFile(int fileNumber);
void closeAllFiles();

// The two read primitives under atEnd and readLine. nextByte gives -1 at the end of data.
int nextByte(FileEntry& entry);
void pushBack(FileEntry& entry);

// Enters a handle that is already open as an open file of the given kind: asks whether it is
// a character device and switches a terminal to raw mode (57 when refused). openInput ends
// here; tests and the fuzz targets use it for pipes and memory files.
FileEntry& adoptHandle(int fileNumber, int handle, std::string fullName,
                       EntryKind kind = EntryKind::fileSystem);

// The host calls under reading and closing, so that unit tests can make them fail. Files are
// mapped only while read is the host's own, so that a replaced read sees every fetch.
struct HostIo {
  ssize_t (*read)(int handle, void* bytes, std::size_t count);
  int (*close)(int handle);
};
extern HostIo hostIo;

}  // namespace paginum
