#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "child_output_file.h"
#include "services/runtime/console_windows.h"
#include "services/runtime/host_waits.h"
#include "services/runtime/terminal.h"

namespace paginum {
namespace {

// The standard streams of a test run are anything but the console; NUL is a character
// device like the console, and only the console takes a console mode.
TEST(WindowsConsole, NothingButTheConsoleIsTheConsole) {
  const ChildOutputFile file("console");
  ASSERT_FALSE(file.path().empty());
  const int onFile = _open(file.path().c_str(), _O_RDONLY);
  const int onNull = _open("NUL", _O_RDONLY);
  int ends[2];
  ASSERT_EQ(_pipe(ends, 256, _O_BINARY), 0);
  const struct {
    const char* what;
    int fd;
  } cases[] = {{"a file", onFile}, {"NUL", onNull}, {"a pipe", ends[0]}, {"no handle", 99}};
  for (const auto& c : cases) EXPECT_FALSE(isConsole(c.fd)) << c.what;
  _close(onFile);
  _close(onNull);
  _close(ends[0]);
  _close(ends[1]);
}

// A pipe has nothing to wait on: the look at it tells bytes waiting, and an end, as input.
TEST(WindowsConsole, APipeHasInputOnceBytesWaitOrItHasEnded) {
  int ends[2];
  ASSERT_EQ(_pipe(ends, 256, _O_BINARY), 0);
  EXPECT_FALSE(inputArrives(ends[0], 0)) << "empty";
  EXPECT_FALSE(inputArrives(ends[0], 30)) << "empty, after a wait";
  ASSERT_EQ(_write(ends[1], "x", 1), 1);
  EXPECT_TRUE(inputArrives(ends[0], 0)) << "a byte waiting";
  char byte = 0;
  ASSERT_EQ(_read(ends[0], &byte, 1), 1);
  EXPECT_FALSE(inputArrives(ends[0], 0)) << "the byte read";
  _close(ends[1]);
  EXPECT_TRUE(inputArrives(ends[0], 0)) << "the writer gone";
  _close(ends[0]);
  // A file and NUL never make a read wait.
  const int onNull = _open("NUL", _O_RDONLY);
  EXPECT_TRUE(inputArrives(onNull, 0)) << "NUL";
  _close(onNull);
}

}  // namespace
}  // namespace paginum
