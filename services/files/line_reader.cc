#include "services/files/line_reader.h"

#include <memory>
#include <new>

#include "services/files/devices.h"
#include "services/files/file_name.h"
#include "services/files/host_lookup.h"
#include "services/files/line_bytes.h"
#include "services/files/line_reader_testing.h"
#include "services/files/unit_summary.h"
#include "services/runtime/host_errors.h"
#include "services/runtime/run_time_error.h"
#include "services/text/naming_rules.h"

namespace paginum {

namespace {

// The open file. The program opens one, so the table holds one entry; the numbers it may have
// are still 1..255, each refusal of a number the one the rules give.
std::unique_ptr<FileEntry> openFile;

constexpr int lastFileNumber = 255;
constexpr int endOfData = -1;
constexpr unsigned bytesBetweenCalls = 4096;  // of ReadingSteps::whileLineIsRead

FileEntry* currentInput = nullptr;

// Takes the NUL bytes that follow among those fetched at once, as nextByte would one by one:
// they store nothing, and a line of NULs that never ends costs what its bytes cost. Returns
// how many.
std::size_t skipNulRun(FileEntry& entry) {
  ReadState& state = entry.read;
  if (entry.characterDevice || state.position >= state.length) return 0;
  const std::size_t run =
      leadingNuls(state.buffer.data() + state.position, state.length - state.position);
  state.position += run;
  return run;
}

bool validNumber(int fileNumber) {
  return fileNumber >= 1 && fileNumber <= lastFileNumber;
}

FileEntry* findEntry(int fileNumber) {
  return openFile && openFile->fileNumber == fileNumber ? openFile.get() : nullptr;
}

FileEntry& openEntry(int fileNumber) {
  FileEntry* entry = validNumber(fileNumber) ? findEntry(fileNumber) : nullptr;
  if (!entry) raiseError(ErrorNumber::badFileNameOrNumber);
  return *entry;
}

}  // namespace

FileEntry& adoptHandle(int fileNumber, HostInput input, std::string fullName, EntryKind kind) {
  // A second file while one is open finds no room, as a host with no free handle refuses it.
  if (openFile) {
    releaseHostInput(input);
    raiseError(ErrorNumber::tooManyFiles);
  }
  std::unique_ptr<FileEntry> entry;
  try {
    entry = std::make_unique<FileEntry>();
    startReading(input, kind == EntryKind::keyboard);
    entry->fullName = std::move(fullName);
  } catch (const std::bad_alloc&) {
    releaseHostInput(input);
    raiseError(ErrorNumber::outOfMemory);
  }
  static_cast<HostInput&>(*entry) = std::move(input);
  // The keyboard is the terminal the screen works on, in the modes the screen has set.
  if (kind != EntryKind::keyboard) switchToRawMode(*entry);
  entry->fileNumber = fileNumber;
  entry->kind = kind;
  openFile = std::move(entry);
  return *openFile;
}

void openInput(const std::string& name, int fileNumber) {
  if (fileNumber < 0 || fileNumber > lastFileNumber) raiseError(ErrorNumber::badFileNameOrNumber);
  if (name.empty()) raiseError(ErrorNumber::badFileNameOrNumber);
  const std::optional<DeviceRow> device = findNamedDevice(name);
  HostDirectory workingDirectory;
  std::string fullName;
  if (!device) {
    const char drive = driveOfName(name, hostCurrentDrive());
    workingDirectory = hostCurrentDirectory(drive);
    fullName = shapeFileName(name, shapedPath(workingDirectory), drive);
    if (hasWildcard(fullName)) raiseError(ErrorNumber::badFileName);
  }
  if (!validNumber(fileNumber)) raiseError(ErrorNumber::badFileNameOrNumber);  // number 0
  if (findEntry(fileNumber)) raiseError(ErrorNumber::fileAlreadyOpen);
  if (device) {
    const EntryKind kind =
        device->device == NamedDevice::keyboard ? EntryKind::keyboard : EntryKind::serialPort;
    adoptHandle(fileNumber, openNamedDevice(*device, name), name, kind);
    return;
  }
  const HostName host = findHostName(fullName, workingDirectory);
  adoptHandle(fileNumber, openHostFile(host.path, host.device), fullName);
}

namespace {

// Fetches the next bytes with the file's own read; clears moreData when the host has no more.
// A read that a signal cut short is asked again; a refusal is the read error.
void fetch(HostInput& input, BeforeWaiting beforeWaiting) {
  ReadState& state = input.read;
  if (beforeWaiting && nextReadMayWait(input)) beforeWaiting(input.handle);
  const std::size_t wanted = input.characterDevice ? 1 : state.buffer.size();
  ssize_t got;
  do {
    got = input.calls.read(input.handle, state.buffer.data(), wanted);
  } while (got < 0 && lastHostError() == hostInterrupted);
  if (got < 0)
    raiseError(programErrorFor(lastHostError(), HostRequest::read, input.characterDevice));
  if (got == 1 && input.endOfDataKey >= 0 && state.buffer[0] == input.endOfDataKey) got = 0;
  state.position = 0;
  state.length = static_cast<std::size_t>(got);
  if (got == 0) state.moreData = false;
}

// The two read primitives under atEnd and readSelectedLine: the next byte, -1 at the end of
// the data, and the step back over the byte just taken.
int nextByte(FileEntry& entry, BeforeWaiting beforeWaiting = nullptr) {
  ReadState& state = entry.read;
  for (;;) {
    if (!state.moreData) return endOfData;
    if (state.position >= state.length) {
      fetch(entry, beforeWaiting);
      continue;
    }
    const int byte = state.buffer[state.position];
    if (byte == endMarkerByte && !entry.characterDevice) {
      // The marker stays unread, and so does everything after it.
      state.moreData = false;
      return endOfData;
    }
    ++state.position;
    return byte;
  }
}

void pushBack(FileEntry& entry) {
  if (entry.read.position > 0) --entry.read.position;
}

}  // namespace

std::int16_t atEnd(int fileNumber, const ReadingSteps& steps) {
  FileEntry& entry = openEntry(fileNumber);
  if (entry.kind == EntryKind::keyboard) raiseError(ErrorNumber::illegalFunctionCall);
  if (!entry.read.moreData) return -1;
  const int byte = nextByte(entry, steps.beforeWaiting);
  if (byte == endOfData) return -1;
  pushBack(entry);
  return 0;
}

void selectInputFile(int fileNumber) {
  currentInput = &openEntry(fileNumber);
}

// The line rules byte by byte, as docs/line-rules.md sets them out: the reference that the
// bulk scanner and the units are held to.
void readSelectedLine(std::string& target, const ReadingSteps& steps) {
  if (!currentInput) raiseError(ErrorNumber::badFileNameOrNumber);
  FileEntry& entry = *currentInput;
  int byte = nextByte(entry, steps.beforeWaiting);
  if (byte == endOfData) {
    currentInput = nullptr;
    raiseError(ErrorNumber::inputPastEndOfFile);
  }
  target.clear();
  bool afterLineFeed = false;
  bool endedByReturn = false;
  std::size_t sinceCall = 0;
  try {
    for (; byte != endOfData; byte = nextByte(entry, steps.beforeWaiting)) {
      if (++sinceCall >= bytesBetweenCalls) {
        sinceCall = 0;
        if (steps.whileLineIsRead) steps.whileLineIsRead();
      }
      if (byte == carriageReturn && !afterLineFeed) {
        endedByReturn = true;
        break;
      }
      afterLineFeed = byte == lineFeed;
      if (byte == 0) {  // dropped, yet it parts an LF from a CR
        sinceCall += skipNulRun(entry);
        continue;
      }
      if (target.size() >= longestLine) raiseError(ErrorNumber::illegalFunctionCall);
      target.push_back(static_cast<char>(byte));
    }
  } catch (const std::bad_alloc&) {
    raiseError(ErrorNumber::outOfStringSpace);
  }
  // The named devices deliver a line end as the CR alone.
  if (endedByReturn && entry.kind == EntryKind::fileSystem) {
    byte = nextByte(entry, steps.beforeWaiting);
    if (byte != endOfData && byte != lineFeed) pushBack(entry);
  }
  currentInput = nullptr;
}

void closeFile(int fileNumber) {
  FileEntry* entry = validNumber(fileNumber) ? findEntry(fileNumber) : nullptr;
  currentInput = nullptr;
  if (!entry) return;
  // The entry goes first, so that the end of the run does not meet it again.
  HostInput input = std::move(static_cast<HostInput&>(*entry));
  openFile.reset();
  closeHostInput(input);
}

void closeAllFiles() {
  if (openFile) closeFile(openFile->fileNumber);
}

FileEntry* findOpenFile(int fileNumber) {
  return findEntry(fileNumber);
}

int untouchedRegularFile(int fileNumber) {
  const FileEntry* entry = findEntry(fileNumber);
  if (!entry) return -1;
  const ReadState& read = entry->read;
  const bool untouched = entry->kind == EntryKind::fileSystem && !entry->characterDevice &&
                         !entry->mayWait && read.moreData && read.length == 0;
  return untouched ? entry->handle : -1;
}

void endData(int fileNumber) {
  if (FileEntry* entry = findEntry(fileNumber)) entry->read.moreData = false;
}

}  // namespace paginum
