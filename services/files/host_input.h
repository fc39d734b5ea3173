#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The host side of file input: opening a host path, the calls that read and close it, and the
// host's refusals raised as the program's errors (through the host error table).
namespace paginum {

// Bytes fetched from a file at a time; a character device gives one.
inline constexpr std::size_t fileBlockSize = 64 * 1024;

// The host calls that read and close an open handle. Each open file holds its own, so that
// standard input can be read without being closed, and a test can make one file's calls fail.
struct HostCalls {
  ssize_t (*read)(int handle, void* bytes, std::size_t count);
  int (*close)(int handle);
};
extern const HostCalls systemCalls;
extern const HostCalls borrowedHandleCalls;  // reads, and leaves the handle open at close

// Bytes fetched from the host and not yet delivered. bytes[position..length) are the bytes
// still to come; a scanner may take whole lines from there itself, as long as it leaves
// position at the start of a line and fetches nothing: the next atEnd or readSelectedLine
// then goes on from there. A line that ends with the CR at bytes[length - 1] is not whole
// yet, since an LF after it would belong to it.
struct ReadState {
  std::vector<std::uint8_t> buffer;  // the fetched bytes
  std::size_t position = 0;          // next byte to deliver
  std::size_t length = 0;            // bytes fetched
  bool moreData = true;              // cleared for good at the end of the data
};

// A terminal's modes as the host tells them (a POSIX termios, a Windows console's input
// mode), kept to be put back at the close; each host's file keeps and reads its own form
// (keepModes and keptModes).
struct SavedModes {
  alignas(8) unsigned char bytes[128] = {};
};

// An open host handle and what has been fetched from it.
struct HostInput {
  int handle = -1;
  HostCalls calls = systemCalls;
  bool characterDevice = false;  // read one byte at a time; 0x1A is data
  bool mayWait = false;          // a pipe or a device: a fetch may wait for its bytes
  bool modesChanged = false;     // savedModes go back at close
  SavedModes savedModes{};
  // The controlling terminal read as a file: its end-of-file key (Ctrl-D) ends the data, as
  // it would for any program reading a Unix terminal. -1 for every other handle.
  int endOfDataKey = -1;
  ReadState read{};
};

// Opens a host path for reading only, without touching its access time where the host lets
// us; -1 when the host refuses, its code in lastHostError().
int openHostPath(const std::string& path, int extraFlags = 0);

// Opens the host path that a full name leads to; oldDevice when it stands for one of the old
// system's device names. Raises the open's error; a directory is 75.
HostInput openHostFile(const std::string& path, bool oldDevice);

// Learns from the host how the handle is to be read: a character device (or, with
// byteAtATime, anything) one byte at a time, the rest in blocks. Takes the memory for the fetched
// bytes; std::bad_alloc when there is none.
void startReading(HostInput& input, bool byteAtATime);

// Switches a terminal to raw mode until the close, keeping the modes it had when it opened;
// other handles are raw already. On the controlling terminal its end-of-file key is kept as
// the end of the data. A refusal releases the handle and raises 57.
void switchToRawMode(HostInput& input);

// What the program does before a read from a pipe or a device, given its handle: show what it
// has counted so far, and keep its picture whole while the host makes it wait.
using BeforeWaiting = void (*)(int handle);

// Whether the next read of the handle may wait for its bytes: a pipe or a device, unless the
// host holds the rest of a line already read from it (each host's file answers).
bool nextReadMayWait(const HostInput& input);

// The size of the file open on the handle when it is a regular file; none for anything else,
// or when the host cannot say.
std::optional<std::uint64_t> regularFileSize(int handle);

// Gives the modes back and closes the handle; raises the close's error.
void closeHostInput(HostInput& input);

// The same for a handle that never became an open file: its own errors no longer matter.
void releaseHostInput(HostInput& input);

}  // namespace paginum
