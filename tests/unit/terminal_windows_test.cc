// winsock2.h goes before windows.h, which would bring the old winsock.h.
#include <winsock2.h>
// clang-format off
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>
// clang-format on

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

// A connected socket is a pipe to GetFileType that PeekNamedPipe refuses: no look reaches it.
// The look answers at once, so that a count of it is not held back by the refresh's wait, and
// the wait paints once and leaves the waiting to the read.
TEST(WindowsConsole, AHandleThatNoLookReachesIsAnsweredAtOnceWithThePicturePainted) {
  WSADATA started{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &started), 0);
  const SOCKET listening = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(listen(listening, 1), 0);
  const SOCKET writer = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const SOCKET reader = accept(listening, nullptr, nullptr);
  ASSERT_NE(reader, INVALID_SOCKET);
  const int fd = _open_osfhandle(static_cast<intptr_t>(reader), _O_RDONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(GetFileType(handleOf(fd)), static_cast<DWORD>(FILE_TYPE_PIPE));

  const long long before = monotonicMilliseconds();
  EXPECT_FALSE(inputArrives(fd, 2000)) << "nothing is known to be there";
  static int paints = 0;
  waitForInput(fd, [] { ++paints; });
  EXPECT_EQ(paints, 1) << "the picture painted once before the read";
  EXPECT_LT(monotonicMilliseconds() - before, 1000) << "neither waited";
  // The read still takes what comes.
  ASSERT_EQ(send(writer, "ab", 2, 0), 2);
  char bytes[4] = {};
  EXPECT_EQ(_read(fd, bytes, sizeof bytes), 2);
  closesocket(writer);
  closesocket(listening);
  _close(fd);
  WSACleanup();
}

}  // namespace
}  // namespace paginum
