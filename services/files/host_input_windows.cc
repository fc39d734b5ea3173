#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>

#include "services/files/console_line_windows.h"
#include "services/files/host_input.h"
#include "services/files/wide_names_windows.h"
#include "services/runtime/console_windows.h"
#include "services/runtime/host_errors.h"
#include "services/runtime/run_time_error.h"

// Windows reads files in blocks through ReadFile; the handles are the C library's descriptors,
// as on a POSIX host, each standing for the Windows handle behind it.
namespace paginum {

namespace {

// The console's input mode kept in a HostInput.
void keepModes(SavedModes& kept, DWORD modes) {
  std::memcpy(kept.bytes, &modes, sizeof modes);
}

DWORD keptModes(const SavedModes& kept) {
  DWORD modes = 0;
  std::memcpy(&modes, kept.bytes, sizeof modes);
  return modes;
}

// The console's end-of-data key: Ctrl-Z, then Enter, as on every Windows console.
constexpr int consoleEndOfData = 0x1A;

ssize_t readHandle(int handle, void* bytes, std::size_t count) {
  DWORD got = 0;
  if (ReadFile(handleOf(handle), bytes, static_cast<DWORD>(count), &got, nullptr))
    return static_cast<ssize_t>(got);
  // A pipe whose writer has gone has simply ended.
  const DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  SetLastError(error);
  return -1;
}

// The console's lines with the Backspaces that its line editing leaves in them made.
ssize_t readConsoleLine(int handle, void* bytes, std::size_t count) {
  return readEditedLine(handle, bytes, count, readHandle);
}

int closeHandle(int handle) {
  return _close(handle);
}

void restoreModes(HostInput& input) {
  if (input.modesChanged) SetConsoleMode(consoleInput(), keptModes(input.savedModes));
  input.modesChanged = false;
}

}  // namespace

const HostCalls systemCalls = {readHandle, closeHandle};
const HostCalls borrowedHandleCalls = {readHandle, [](int) { return 0; }};

int openHostPath(const std::string& path, int) {
  // The old system's compatibility mode let others read and write the file while it was open.
  const HANDLE handle =
      CreateFileW(hostPathForCalls(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(handle);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  }
  return descriptor;
}

HostInput openHostFile(const std::string& path, bool oldDevice) {
  HostInput input;
  input.handle = openHostPath(path);
  if (input.handle < 0) {
    const int error = lastHostError();
    // A device of the old system that this host lacks is a unit that does not exist.
    if (oldDevice && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
      raiseError(ErrorNumber::deviceUnavailable);
    raiseError(programErrorFor(error, HostRequest::open, oldDevice));
  }
  // A directory does not open without asking for it; one that did would be refused here.
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handleOf(input.handle)) == FILE_TYPE_DISK &&
      GetFileInformationByHandle(handleOf(input.handle), &information) &&
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    releaseHostInput(input);
    raiseError(ErrorNumber::pathFileAccessError);
  }
  return input;
}

void startReading(HostInput& input, bool byteAtATime) {
  const DWORD type = GetFileType(handleOf(input.handle));
  input.characterDevice = byteAtATime || type == FILE_TYPE_CHAR;
  input.read.buffer.resize(input.characterDevice ? 1 : fileBlockSize);
  input.mayWait = type != FILE_TYPE_DISK;
  input.read.moreData = true;
}

void switchToRawMode(HostInput& input) {
  // Of the character devices only the console has modes: NUL and the like are raw already,
  // and a serial port has its line settings from its open.
  DWORD modes = 0;
  if (!input.characterDevice || !GetConsoleMode(handleOf(input.handle), &modes)) return;
  if (!input.modesChanged) keepModes(input.savedModes, modes);
  // Lines as a Windows console gives them, without echo over the picture, Ctrl-C a plain key:
  // each line ends with its Enter, its Backspaces made by the program (the console leaves
  // them in the line without processed input), and Ctrl-Z then Enter ends the data.
  DWORD reading = modes | ENABLE_LINE_INPUT;
  reading &= ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT |
                                 ENABLE_MOUSE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
  input.endOfDataKey = consoleEndOfData;
  // The handle opened for reading alone may not set modes; the console's own input may, and
  // the modes are the same console's.
  if (!SetConsoleMode(consoleInput(), reading)) {
    releaseHostInput(input);
    raiseError(ErrorNumber::deviceIoError);
  }
  input.modesChanged = true;
  input.calls.read = readConsoleLine;
}

bool nextReadMayWait(const HostInput& input) {
  // The rest of a console line already read is handed out without a wait.
  return input.mayWait && !consoleLineUnhanded();
}

std::optional<std::uint64_t> regularFileSize(int handle) {
  const HANDLE file = handleOf(handle);
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

void closeHostInput(HostInput& input) {
  restoreModes(input);
  if (input.calls.close(input.handle) == 0) return;
  raiseError(programErrorFor(lastHostError(), HostRequest::close, input.characterDevice));
}

void releaseHostInput(HostInput& input) {
  restoreModes(input);
  if (input.handle >= 0) input.calls.close(input.handle);
  input.handle = -1;
}

}  // namespace paginum
