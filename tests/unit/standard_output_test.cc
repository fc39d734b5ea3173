#include "services/runtime/standard_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "child_output_file.h"
#include "host_cases.h"
#include "services/runtime/host_errors.h"
#include "services/runtime/run_time_error.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace paginum {
namespace {

// The few descriptor operations the cases need, in each host's own spelling.
#ifdef _WIN32
HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}
int makePipe(int ends[2]) {
  return _pipe(ends, 256, _O_BINARY);
}
int closeDescriptor(int fd) {
  return _close(fd);
}
int duplicateTo(int fd, int target) {
  return _dup2(fd, target);
}
int openFile(const char* path, int flags) {
  return _open(path, flags | _O_BINARY);
}
bool isOpen(int fd) {
  return _get_osfhandle(fd) != -1;
}
// The NUL device: a character device that, unlike a console, takes no console mode.
bool isNullDevice(int fd) {
  DWORD mode = 0;
  return GetFileType(handleOf(fd)) == FILE_TYPE_CHAR && !GetConsoleMode(handleOf(fd), &mode);
}
// What an open standard descriptor of the child was made: an end of its pipe.
using Identity = int;
Identity identityOf(int) {
  return 0;
}
bool stillTheSame(int fd, Identity) {
  return GetFileType(handleOf(fd)) == FILE_TYPE_PIPE;
}
bool openedFor(int, int) {
  return true;  // the C library's descriptors tell no access mode
}
const char* const nullDevice = "NUL";
void ignoreBrokenPipes() {}
#else
int makePipe(int ends[2]) {
  return pipe(ends);
}
int closeDescriptor(int fd) {
  return close(fd);
}
int duplicateTo(int fd, int target) {
  return dup2(fd, target) == target ? 0 : -1;
}
int openFile(const char* path, int flags) {
  return open(path, flags);
}
bool isOpen(int fd) {
  return fcntl(fd, F_GETFL) >= 0;
}
bool isNullDevice(int fd) {
  struct stat held {
  }, null{};
  return fstat(fd, &held) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(held.st_mode) &&
         held.st_rdev == null.st_rdev;
}
using Identity = ino_t;
Identity identityOf(int fd) {
  struct stat status {};
  fstat(fd, &status);
  return status.st_ino;
}
bool stillTheSame(int fd, Identity before) {
  return identityOf(fd) == before;
}
bool openedFor(int fd, int accessMode) {
  return (fcntl(fd, F_GETFL) & O_ACCMODE) == accessMode;
}
const char* const nullDevice = "/dev/null";
void ignoreBrokenPipes() {
  signal(SIGPIPE, SIG_IGN);
}
#endif

// In a child: closes the chosen descriptors, leaves the others on a pipe of their own, holds
// them, and exits with the number of the first check that failed (0 when all passed).
[[noreturn]] void holdInChild(bool closeInput, bool closeOutput, bool closeError) {
  int pipeEnds[2];
  if (makePipe(pipeEnds) != 0) _exit(90);
  const bool closing[] = {closeInput, closeOutput, closeError};
  Identity before[3]{};
  for (int fd = 0; fd <= 2; ++fd) {
    if (closing[fd]) {
      closeDescriptor(fd);
    } else {
      duplicateTo(pipeEnds[fd == 0 ? 0 : 1], fd);
      before[fd] = identityOf(fd);
    }
  }
  const ClosedStandardDescriptors closed = holdStandardDescriptors();
  if (closed.input != closeInput || closed.output != closeOutput || closed.error != closeError)
    _exit(1);
  for (int fd = 0; fd <= 2; ++fd) {
    if (!isOpen(fd)) _exit(10 + fd);  // still closed
    if (closing[fd]) {
      if (!isNullDevice(fd)) _exit(20 + fd);
      if (!openedFor(fd, fd == 0 ? O_RDONLY : O_WRONLY)) _exit(30 + fd);
    } else if (!stillTheSame(fd, before[fd])) {
      _exit(40 + fd);  // an open one is left alone
    }
  }
  // The next file opened takes a number of its own.
  const int next = openFile(nullDevice, O_RDONLY);
  if (next <= 2) _exit(50);
  _exit(0);
}

TEST(StandardDescriptors, ClosedOnesAreHeldOnTheNullDevice) {
  for (int mask = 0; mask < 8; ++mask) {
    const bool input = mask & 1, output = mask & 2, error = mask & 4;
    EXPECT_EXIT(holdInChild(input, output, error), ::testing::ExitedWithCode(0), "")
        << "closed: input " << input << " output " << output << " error " << error;
  }
}

// Exit codes of the child below: the error number raised, 200 for ReaderGone, 0 for none.
constexpr int readerGoneCode = 200;

int outcomeOfWrite(std::string_view bytes = "some bytes") {
  try {
    writeStandardOutput(bytes);
  } catch (const RunTimeError& error) {
    return static_cast<int>(error.number);
  } catch (const ReaderGone&) {
    return readerGoneCode;
  }
  return 0;
}

// Points standard output at `target`, writes twice, and checks that only the first write
// fails and that standardOutputFailed tells so. Exits with the first write's outcome.
[[noreturn]] void writeInChild(int target, bool closedAtStart) {
  ignoreBrokenPipes();
  if (target < 0 || duplicateTo(target, 1) != 0) _exit(90);
  treatStandardOutputAsClosed(closedAtStart);
  const int first = outcomeOfWrite();
  if (first != 0 && !standardOutputFailed()) _exit(91);
  if (outcomeOfWrite() != 0) _exit(92);  // after a failure nothing more is tried
  _exit(first);
}

// Where standard output leads, made in the child itself (a Windows child inherits no
// descriptor of the test's).
enum class Target { closedPipe, fullDevice, fileForWriting, fileForReading };

int makeTarget(Target target, const std::string& path) {
  switch (target) {
    case Target::closedPipe: {
      int ends[2];
      if (makePipe(ends) != 0) return -1;
      closeDescriptor(ends[0]);
      return ends[1];
    }
    case Target::fullDevice:
      return openFile("/dev/full", O_WRONLY);
    case Target::fileForWriting:
      return openFile(path.c_str(), O_WRONLY | O_TRUNC);
    case Target::fileForReading:
      return openFile(path.c_str(), O_RDONLY);
  }
  return -1;
}

int tableNumber(int hostError) {
  return static_cast<int>(programErrorFor(hostError, HostRequest::write));
}

TEST(WriteStandardOutput, TheFirstFailureRaisesItsError) {
  const ChildOutputFile output("stdout");
  ASSERT_FALSE(output.path().empty());
  const struct {
    const char* what;
    bool onThisHost;
    Target target;
    bool closedAtStart;
    int outcome;
    const char* written;  // what the file holds afterwards; null: no file
  } cases[] = {
      {"a closed pipe", true, Target::closedPipe, false, readerGoneCode, nullptr},
      {"a full device", ON_HOST(true, false), Target::fullDevice, false, 25, nullptr},
      {"a plain file", true, Target::fileForWriting, false, 0, "some bytessome bytes"},
      // A descriptor that may only read refuses the write: the table says what that is.
      {"a file open for reading", true, Target::fileForReading, false,
       tableNumber(ON_HOST(EBADF, ERROR_ACCESS_DENIED)), nullptr},
      // Closed at start: the first write fails without reaching the descriptor that holds it.
      {"closed at start", true, Target::fileForWriting, true,
       ON_HOST(57, tableNumber(ERROR_INVALID_HANDLE)), ""},
  };
  for (const auto& c : cases) {
    if (!c.onThisHost) continue;
    EXPECT_EXIT(writeInChild(makeTarget(c.target, output.path()), c.closedAtStart),
                ::testing::ExitedWithCode(c.outcome), "")
        << c.what;
    if (c.written) {
      EXPECT_EQ(output.contents(), c.written) << c.what;
    }
  }
}

#ifndef _WIN32
// Standard output made non-blocking by whoever shares it, and full: the write waits until the
// reader takes more, and every byte arrives, in order.
[[noreturn]] void writeToNonBlockingPipe() {
  int ends[2];
  if (pipe(ends) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0 || dup2(ends[1], 1) != 1)
    _exit(90);
  close(ends[1]);
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
  std::string drained;
  std::thread reader([&] {
    // The pipe fills first, so that a write is refused for want of room.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char chunk[4096];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;)
      drained.append(chunk, static_cast<std::size_t>(got));
  });
  treatStandardOutputAsClosed(false);
  const int outcome = outcomeOfWrite(bytes);
  close(1);
  reader.join();
  _exit(outcome != 0 ? outcome : drained == bytes ? 0 : 91);
}
#endif

TEST(WriteStandardOutput, ANonBlockingOutputTakesEveryByte) {
#ifdef _WIN32
  GTEST_SKIP() << "non-blocking descriptors: a POSIX host's";
#else
  EXPECT_EXIT(writeToNonBlockingPipe(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace paginum
