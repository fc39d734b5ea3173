#include "services/runtime/standard_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "services/runtime/run_time_error.h"

namespace paginum {
namespace {

bool isNullDevice(int fd) {
  struct stat held {
  }, null{};
  return fstat(fd, &held) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(held.st_mode) &&
         held.st_rdev == null.st_rdev;
}

// In a child: closes the chosen descriptors, leaves the others on a pipe of their own, holds
// them, and exits with the number of the first check that failed (0 when all passed).
[[noreturn]] void holdInChild(bool closeInput, bool closeOutput, bool closeError) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) _exit(90);
  const bool closing[] = {closeInput, closeOutput, closeError};
  struct stat before[3]{};
  for (int fd = 0; fd <= 2; ++fd) {
    if (closing[fd]) {
      close(fd);
    } else {
      dup2(pipeEnds[fd == 0 ? 0 : 1], fd);
      fstat(fd, &before[fd]);
    }
  }
  const ClosedStandardDescriptors closed = holdStandardDescriptors();
  if (closed.input != closeInput || closed.output != closeOutput || closed.error != closeError)
    _exit(1);
  for (int fd = 0; fd <= 2; ++fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) _exit(10 + fd);  // still closed
    if (closing[fd]) {
      if (!isNullDevice(fd)) _exit(20 + fd);
      if ((flags & O_ACCMODE) != (fd == 0 ? O_RDONLY : O_WRONLY)) _exit(30 + fd);
    } else {
      struct stat now {};
      fstat(fd, &now);
      if (now.st_ino != before[fd].st_ino) _exit(40 + fd);  // an open one is left alone
    }
  }
  // The next file opened takes a number of its own.
  const int next = open("/dev/null", O_RDONLY);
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
  signal(SIGPIPE, SIG_IGN);
  if (dup2(target, STDOUT_FILENO) < 0) _exit(90);
  treatStandardOutputAsClosed(closedAtStart);
  const int first = outcomeOfWrite();
  if (first != 0 && !standardOutputFailed()) _exit(91);
  if (outcomeOfWrite() != 0) _exit(92);  // after a failure nothing more is tried
  _exit(first);
}

TEST(WriteStandardOutput, TheFirstFailureRaisesItsError) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_EXIT(writeInChild(full, false), ::testing::ExitedWithCode(25), "") << "full device";
  close(full);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  EXPECT_EXIT(writeInChild(ends[1], false), ::testing::ExitedWithCode(readerGoneCode), "")
      << "closed pipe";
  close(ends[1]);

  char name[] = "/tmp/paginum-stdout-XXXXXX";
  const int file = mkstemp(name);
  ASSERT_GE(file, 0);
  EXPECT_EXIT(writeInChild(file, false), ::testing::ExitedWithCode(0), "") << "a plain file";
  // Closed at start: the first write fails without reaching the descriptor that holds it.
  ftruncate(file, 0);
  EXPECT_EXIT(writeInChild(file, true), ::testing::ExitedWithCode(57), "") << "closed at start";
  struct stat status {};
  fstat(file, &status);
  EXPECT_EQ(status.st_size, 0);
  close(file);
  unlink(name);
}

}  // namespace
}  // namespace paginum
