#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "child_output_file.h"
#include "services/runtime/host_errors.h"
#include "services/runtime/run_time_error.h"
#include "services/runtime/standard_output.h"

namespace paginum {
namespace {

HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The NUL device: a character device that, unlike a console, takes no console mode.
bool isNullDevice(int fd) {
  DWORD mode = 0;
  return GetFileType(handleOf(fd)) == FILE_TYPE_CHAR && !GetConsoleMode(handleOf(fd), &mode);
}

// In a child: closes the chosen descriptors, leaves the others on a pipe of their own, holds
// them, and exits with the number of the first check that failed (0 when all passed).
[[noreturn]] void holdInChild(bool closeInput, bool closeOutput, bool closeError) {
  int pipeEnds[2];
  if (_pipe(pipeEnds, 256, _O_BINARY) != 0) _exit(90);
  const bool closing[] = {closeInput, closeOutput, closeError};
  for (int fd = 0; fd <= 2; ++fd) {
    if (closing[fd]) {
      _close(fd);
    } else {
      _dup2(pipeEnds[fd == 0 ? 0 : 1], fd);
    }
  }
  const ClosedStandardDescriptors closed = holdStandardDescriptors();
  if (closed.input != closeInput || closed.output != closeOutput || closed.error != closeError)
    _exit(1);
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) == -1) _exit(10 + fd);  // still closed
    if (closing[fd] && !isNullDevice(fd)) _exit(20 + fd);
    if (!closing[fd] && GetFileType(handleOf(fd)) != FILE_TYPE_PIPE) _exit(40 + fd);
  }
  // The next file opened takes a number of its own.
  const int next = _open("NUL", _O_RDONLY);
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

int outcomeOfWrite() {
  try {
    writeStandardOutput("some bytes");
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
  if (_dup2(target, 1) != 0) _exit(90);
  treatStandardOutputAsClosed(closedAtStart);
  const int first = outcomeOfWrite();
  if (first != 0 && !standardOutputFailed()) _exit(91);
  if (outcomeOfWrite() != 0) _exit(92);  // after a failure nothing more is tried
  _exit(first);
}

// A pipe whose reader has closed it, made in the child itself: handles are not inherited.
[[noreturn]] void writeToClosedPipe() {
  int ends[2];
  if (_pipe(ends, 256, _O_BINARY) != 0) _exit(93);
  _close(ends[0]);
  writeInChild(ends[1], false);
}

[[noreturn]] void writeToFile(const std::string& path, int flags, bool closedAtStart) {
  const int file = _open(path.c_str(), flags | _O_BINARY);
  if (file < 0) _exit(94);
  writeInChild(file, closedAtStart);
}

int tableNumber(DWORD hostError) {
  return static_cast<int>(programErrorFor(static_cast<int>(hostError), HostRequest::write));
}

TEST(WriteStandardOutput, TheFirstFailureRaisesItsError) {
  EXPECT_EXIT(writeToClosedPipe(), ::testing::ExitedWithCode(readerGoneCode), "") << "closed pipe";

  const ChildOutputFile output("stdout");
  const std::string& path = output.path();
  ASSERT_FALSE(path.empty());
  EXPECT_EXIT(writeToFile(path, _O_WRONLY, false), ::testing::ExitedWithCode(0), "")
      << "a plain file";
  EXPECT_EQ(output.contents(), "some bytessome bytes");  // both writes went through
  // A handle that may only read refuses the write: the table says what that is.
  EXPECT_EXIT(writeToFile(path, _O_RDONLY, false),
              ::testing::ExitedWithCode(tableNumber(ERROR_ACCESS_DENIED)), "")
      << "a handle open for reading";
  // Closed at start: the first write fails without reaching the descriptor that holds it.
  EXPECT_EXIT(writeToFile(path, _O_WRONLY | _O_TRUNC, true),
              ::testing::ExitedWithCode(tableNumber(ERROR_INVALID_HANDLE)), "")
      << "closed at start";
  EXPECT_EQ(output.contents(), "");
}

}  // namespace
}  // namespace paginum
