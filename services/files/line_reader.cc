#include "services/files/line_reader.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "services/files/devices.h"
#include "services/files/file_name.h"
#include "services/files/host_errors.h"
#include "services/files/host_lookup.h"
#include "services/files/naming_rules.h"
#include "services/runtime/run_time_error.h"

namespace paginum {

std::vector<std::unique_ptr<FileEntry>> fileTable;
HostIo hostIo = {::read, ::close};

namespace {

constexpr int carriageReturn = 0x0D;
constexpr int lineFeed = 0x0A;
constexpr std::uint8_t endMarker = 0x1A;
constexpr int endOfData = -1;

FileEntry* currentInput = nullptr;

bool validNumber(int fileNumber) {
  return fileNumber >= 1 && fileNumber <= 255;
}

FileEntry* findEntry(int fileNumber) {
  for (const std::unique_ptr<FileEntry>& entry : fileTable)
    if (entry->fileNumber == fileNumber) return entry.get();
  return nullptr;
}

FileEntry& openEntry(int fileNumber) {
  FileEntry* entry = validNumber(fileNumber) ? findEntry(fileNumber) : nullptr;
  if (!entry) raiseError(ErrorNumber::badFileNameOrNumber);
  return *entry;
}

// Closes a handle that never became an entry; its own error no longer matters.
void dropHandle(int handle) {
  if (handle >= 0) ::close(handle);
}

int openHost(const std::string& path, int extraFlags) {
  constexpr int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC;
  // Measuring writes nothing, not even the access time, where the host lets us say so.
  int handle = ::open(path.c_str(), flags | O_NOATIME | extraFlags);
  if (handle < 0 && errno == EPERM) handle = ::open(path.c_str(), flags | extraFlags);
  return handle;
}

void openHostName(const HostName& host, const std::string& fullName, int fileNumber) {
  const int handle = openHost(host.path, 0);
  if (handle < 0) {
    const int error = errno;
    // A device of the old system that this host lacks is a unit that does not exist.
    if (host.device && (error == ENOENT || error == ENOTDIR))
      raiseError(ErrorNumber::deviceUnavailable);
    raiseError(programErrorFor(error, HostRequest::open, host.device));
  }
  struct stat status {};
  if (fstat(handle, &status) != 0) {
    const int error = errno;
    dropHandle(handle);
    raiseError(programErrorFor(error, HostRequest::open, host.device));
  }
  if (S_ISDIR(status.st_mode)) {
    dropHandle(handle);
    raiseError(ErrorNumber::pathFileAccessError);
  }
  adoptHandle(fileNumber, handle, fullName);
}

void openSerialPort(const char* path, const SerialSettings& settings, const std::string& name,
                    int fileNumber) {
  // Without O_NONBLOCK the open would wait for the carrier.
  const int handle = openHost(path, O_NONBLOCK);
  if (handle < 0) {
    const int error = errno;
    raiseError(error == ENOENT ? ErrorNumber::deviceUnavailable
                               : programErrorFor(error, HostRequest::open, true));
  }
  termios modes{};
  if (tcgetattr(handle, &modes) != 0) {
    dropHandle(handle);
    raiseError(ErrorNumber::deviceUnavailable);  // not a serial port: the unit does not exist
  }
  const termios saved = modes;
  applySerialSettings(modes, settings);
  if (tcsetattr(handle, TCSANOW, &modes) != 0) {
    dropHandle(handle);
    raiseError(ErrorNumber::deviceIoError);
  }
  const int flags = fcntl(handle, F_GETFL);
  if (flags < 0 || fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    tcsetattr(handle, TCSANOW, &saved);
    dropHandle(handle);
    raiseError(ErrorNumber::deviceIoError);
  }
  FileEntry* entry = nullptr;
  try {
    entry = &adoptHandle(fileNumber, handle, name, EntryKind::serialPort);
  } catch (...) {
    tcsetattr(handle, TCSANOW, &saved);
    throw;
  }
  // adoptHandle has switched to raw mode from the settings just made; the port goes back to
  // what it was before them.
  entry->savedModes = saved;
  entry->modesChanged = true;
}

void openNamedDevice(const DeviceRow& row, const Text& name, int fileNumber) {
  if (row.openInputError) raiseError(*row.openInputError);
  if (row.device == NamedDevice::keyboard) {
    FileEntry& entry = adoptHandle(fileNumber, STDIN_FILENO, name, EntryKind::keyboard);
    entry.ownsHandle = false;
    return;
  }
  const SerialSettings settings = parseSerialOptions(std::string_view(name).substr(5));
  openSerialPort(row.device == NamedDevice::serial1 ? "/dev/ttyS0" : "/dev/ttyS1", settings, name,
                 fileNumber);
}

// The window being read, for the SIGBUS handler.
const std::uint8_t* volatile windowStart = nullptr;
volatile std::size_t windowLength = 0;

void unmapWindow(ReadState& state) {
  if (state.window) munmap(state.window, state.mapped);
  if (windowStart == state.window) windowLength = 0;
  state.window = nullptr;
  state.mapped = 0;
}

// From here on the file is read with read(), from where the windows stopped.
void stopMapping(FileEntry& entry) {
  ReadState& state = entry.read;
  unmapWindow(state);
  state.mapping = false;
  if (lseek(entry.handle, static_cast<off_t>(state.fileOffset), SEEK_SET) < 0)
    raiseError(programErrorFor(errno, HostRequest::read, false));
}

// A page of the window that the host could not read again after the fetch had read it in: the
// read error, raised where the reading stands, after the last line counted. Any other SIGBUS
// ends the run as it would have without the handler.
void windowFault(int, siginfo_t* info, void*) {
  const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
  if (windowStart && address >= windowStart && address < windowStart + windowLength)
    raiseError(programErrorFor(EIO, HostRequest::read, false));
  signal(SIGBUS, SIG_DFL);
  raise(SIGBUS);
}

void catchWindowFaults() {
  static bool installed = false;
  if (installed) return;
  struct sigaction action {};
  action.sa_sigaction = windowFault;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  installed = sigaction(SIGBUS, &action, nullptr) == 0;
}

// Maps the next window of a regular file; false when the host will not map it, and the file
// goes on with read(). Its pages are read in here, so that a failing disk is met as an error
// of this fetch, as a failed read() would be.
bool fetchWindow(FileEntry& entry) {
  ReadState& state = entry.read;
  unmapWindow(state);
  catchWindowFaults();
  struct stat status {};
  if (fstat(entry.handle, &status) != 0) return false;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  state.position = 0;
  state.length = 0;
  // The size may say too little (the host's status files say 0): only read() tells the end.
  if (state.fileOffset >= size) return false;
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(mappedWindowSize, size - state.fileOffset));
  void* window = mmap(nullptr, length, PROT_READ, MAP_SHARED, entry.handle,
                      static_cast<off_t>(state.fileOffset));
  if (window == MAP_FAILED) return false;
  state.window = window;
  state.mapped = length;
  madvise(window, length, MADV_SEQUENTIAL);
  if (madvise(window, length, MADV_POPULATE_READ) != 0) {
    // A page that cannot be had (a failing disk, or the file cut short meanwhile): read() then
    // says which it is, delivering what is left, the end of the data, or its own error.
    unmapWindow(state);
    return false;
  }

  state.bytes = static_cast<const std::uint8_t*>(window);
  windowStart = state.bytes;
  windowLength = length;
  state.length = length;
  state.fileOffset += length;
  return true;
}

// Fetches the next block into the buffer; clears moreData when the host has no more.
void fetch(FileEntry& entry) {
  ReadState& state = entry.read;
  if (state.mapping) {
    if (hostIo.read == ::read && fetchWindow(entry)) return;
    stopMapping(entry);
  }
  state.bytes = state.buffer.data();
  const std::size_t wanted = entry.characterDevice ? 1 : state.buffer.size();
  ssize_t got;
  do {
    got = hostIo.read(entry.handle, state.buffer.data(), wanted);
  } while (got < 0 && errno == EINTR);
  if (got < 0) raiseError(programErrorFor(errno, HostRequest::read, entry.characterDevice));
  state.position = 0;
  state.length = static_cast<std::size_t>(got);
  if (got == 0) state.moreData = false;
}

void removeEntry(FileEntry& entry) {
  if (currentInput == &entry) currentInput = nullptr;
  unmapWindow(entry.read);
  auto found = std::find_if(fileTable.begin(), fileTable.end(),
                            [&](const std::unique_ptr<FileEntry>& e) { return e.get() == &entry; });
  if (found != fileTable.end()) fileTable.erase(found);
}

}  // namespace

FileEntry& adoptHandle(int fileNumber, int handle, std::string fullName, EntryKind kind) {
  std::unique_ptr<FileEntry> entry;
  try {
    entry = std::make_unique<FileEntry>();
    struct stat status {};
    entry->characterDevice =
        kind == EntryKind::keyboard || (fstat(handle, &status) == 0 && S_ISCHR(status.st_mode));
    entry->read.buffer.resize(entry->characterDevice ? 1 : fileBlockSize);
    entry->read.bytes = entry->read.buffer.data();
    entry->read.mapping =
        kind == EntryKind::fileSystem && S_ISREG(status.st_mode) && !entry->characterDevice;
    entry->fullName = std::move(fullName);
    fileTable.reserve(fileTable.size() + 1);
  } catch (const std::bad_alloc&) {
    if (kind != EntryKind::keyboard) dropHandle(handle);
    raiseError(ErrorNumber::outOfMemory);
  }
  entry->fileNumber = fileNumber;
  entry->handle = handle;
  entry->kind = kind;
  if (entry->characterDevice && kind != EntryKind::keyboard) {
    termios modes{};
    // Only terminals have modes; the null device and the like are raw already.
    if (tcgetattr(handle, &modes) == 0) {
      entry->savedModes = modes;
      makeRaw(modes);
      if (tcsetattr(handle, TCSANOW, &modes) != 0) {
        dropHandle(handle);
        raiseError(ErrorNumber::deviceIoError);
      }
      entry->modesChanged = true;
    }
  }
  entry->read.moreData = true;
  fileTable.push_back(std::move(entry));
  return *fileTable.back();
}

void openInput(const Text& name, int fileNumber) {
  if (fileNumber > 255 || fileNumber < 0) raiseError(ErrorNumber::badFileNameOrNumber);
  if (name.empty()) raiseError(ErrorNumber::badFileNameOrNumber);
  const std::optional<DeviceRow> device = findNamedDevice(name);
  std::string fullName;
  if (!device) {
    fullName = shapeFileName(name, currentDirectoryOfDriveC());
    if (hasWildcard(fullName)) raiseError(ErrorNumber::badFileName);
  }
  if (fileNumber == 0) raiseError(ErrorNumber::badFileNameOrNumber);
  if (findEntry(fileNumber)) raiseError(ErrorNumber::fileAlreadyOpen);
  if (device) {
    openNamedDevice(*device, name, fileNumber);
    return;
  }
  openHostName(findHostName(fullName, hostCurrentDirectory()), fullName, fileNumber);
}

int nextByte(FileEntry& entry) {
  ReadState& state = entry.read;
  if (!state.moreData) return endOfData;
  if (state.position >= state.length) {
    fetch(entry);
    if (!state.moreData) return endOfData;
  }
  const std::uint8_t byte = state.bytes[state.position++];
  if (byte == endMarker && !entry.characterDevice) {
    // The marker stays unread, and so does everything after it.
    --state.position;
    state.moreData = false;
    return endOfData;
  }
  return byte;
}

void pushBack(FileEntry& entry) {
  if (entry.read.position > 0) --entry.read.position;
}

std::int16_t atEnd(int fileNumber) {
  FileEntry& entry = openEntry(fileNumber);
  if (entry.kind == EntryKind::keyboard) raiseError(ErrorNumber::illegalFunctionCall);
  if (!entry.read.moreData) return -1;
  if (nextByte(entry) == endOfData) return -1;
  pushBack(entry);
  return 0;
}

void selectInputFile(int fileNumber) {
  currentInput = &openEntry(fileNumber);
}

void readSelectedLine(Text& target) {
  if (!currentInput) raiseError(ErrorNumber::badFileNameOrNumber);
  FileEntry& entry = *currentInput;
  int byte = nextByte(entry);
  if (byte == endOfData) {
    currentInput = nullptr;
    raiseError(ErrorNumber::inputPastEndOfFile);
  }
  target.clear();
  bool afterLineFeed = false;
  bool endedByReturn = false;
  try {
    for (; byte != endOfData; byte = nextByte(entry)) {
      if (byte == carriageReturn && !afterLineFeed) {
        endedByReturn = true;
        break;
      }
      afterLineFeed = byte == lineFeed;
      if (byte == 0) continue;  // dropped, yet it parts an LF from a CR
      if (target.size() >= longestLine) raiseError(ErrorNumber::illegalFunctionCall);
      target.push_back(static_cast<char>(byte));
    }
  } catch (const std::bad_alloc&) {
    raiseError(ErrorNumber::outOfStringSpace);
  }
  // The named devices deliver a line end as the CR alone.
  if (endedByReturn && entry.kind == EntryKind::fileSystem) {
    byte = nextByte(entry);
    if (byte != endOfData && byte != lineFeed) pushBack(entry);
  }
  currentInput = nullptr;
}

void readLine(int fileNumber, Text& target) {
  selectInputFile(fileNumber);
  readSelectedLine(target);
}

void closeFile(int fileNumber) {
  FileEntry* entry = validNumber(fileNumber) ? findEntry(fileNumber) : nullptr;
  currentInput = nullptr;
  if (!entry) return;
  if (entry->modesChanged) tcsetattr(entry->handle, TCSANOW, &entry->savedModes);
  const int handle = entry->handle;
  const bool owned = entry->ownsHandle;
  const bool characterDevice = entry->characterDevice;
  // The entry goes first, so that the end of the run does not meet it again.
  removeEntry(*entry);
  if (!owned || hostIo.close(handle) == 0) return;
  // Linux has released the handle even when close reports EINTR.
  if (const int error = errno; error != EINTR)
    raiseError(programErrorFor(error, HostRequest::close, characterDevice));
}

void closeAllFiles() {
  while (!fileTable.empty()) closeFile(fileTable.front()->fileNumber);
}

}  // namespace paginum
