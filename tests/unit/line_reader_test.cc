#include "services/files/line_reader.h"

#include <fcntl.h>

#include "services/files/line_reader_testing.h"
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#if __has_include(<pty.h>)
#include <pty.h>  // openpty: Linux
#elif __has_include(<util.h>)
#include <util.h>  // macOS
#else
#include <libutil.h>  // FreeBSD
#endif
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/runtime/host_errors.h"
#include "tests/unit/error_trap.h"
#include "tests/unit/host_refusal.h"

namespace paginum {
namespace {

// Each test starts and ends with no file open.
class Reader : public ::testing::Test {
 protected:
  void TearDown() override {
    // A close that raises has taken its file out of the table first.
    for (;;) {
      try {
        closeAllFiles();
        return;
      } catch (const RunTimeError&) {
      }
    }
  }

  // The bytes as the contents of file 1, a file in memory (on Windows a temporary file, gone
  // at its close).
  static void openBytes(const std::string& bytes) {
#ifdef _WIN32
    wchar_t directory[MAX_PATH];
    wchar_t name[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, directory), 0u);
    ASSERT_NE(GetTempFileNameW(directory, L"pgn", 0, name), 0u);
    const HANDLE file = CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
    ASSERT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0u);
    const int handle = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
#else
#ifdef MFD_CLOEXEC
    const int handle = memfd_create("reader", MFD_CLOEXEC);
#else
    // A host without files in memory: a scratch file, gone at its close.
    char name[] = "/tmp/paginum-reader-XXXXXX";
    const int handle = mkstemp(name);
    if (handle >= 0) unlink(name);
#endif
    ASSERT_GE(handle, 0);
    ASSERT_EQ(write(handle, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(lseek(handle, 0, SEEK_SET), 0);
#endif
    ASSERT_GE(handle, 0);
    adoptHandle(1, {.handle = handle}, "C:\\TEST");
  }

  // A line read in its two steps, as the main routine takes them.
  static void readLine(int fileNumber, std::string& line) {
    selectInputFile(fileNumber);
    readSelectedLine(line);
  }

  // Reads file 1 as the counting loop does until a call raises: the lines read whole, the
  // error, and whether the line read (not the end test) raised it.
  struct Stop {
    std::size_t lines = 0;
    int error = 0;
    bool inLineRead = false;
  };
  static Stop readUntilRaised() {
    Stop stop;
    std::string line;
    for (;;) {
      bool ended = false;
      if ((stop.error = raisedBy([&] { ended = atEnd(1) != 0; })) != 0 || ended) return stop;
      if ((stop.error = raisedBy([&] { readLine(1, line); })) != 0) {
        stop.inLineRead = true;
        return stop;
      }
      ++stop.lines;
    }
  }

  // File 1 is read through this call from here on.
  using ReadCall = ssize_t (*)(int handle, void* bytes, std::size_t count);
  static void readThrough(ReadCall read) {
    findOpenFile(1)->calls.read = read;
  }

  // Every line of file 1 as the counting loop takes them: the end test before each read.
  static std::vector<std::string> allLines() {
    std::vector<std::string> lines;
    std::string line = "left over";
    while (atEnd(1) == 0) {
      readLine(1, line);
      lines.push_back(line);
    }
    return lines;
  }
};

using Lines = std::vector<std::string>;
using namespace std::string_literals;

TEST_F(Reader, LineRules) {
  struct Case {
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"", {}},
      {"\x1A", {}},
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\r\nB", {"A", "B"}},
      {"A\r", {"A"}},
      {"A\r\n\r\n", {"A", ""}},
      {"\r\r\n", {"", ""}},
      {"A\nB\n", {"A\nB\n"}},
      {"A\n\rB\r\n", {"A\n\rB"}},
      {"A\n\0\r\n"s, {"A\n"}},
      {"A\r\n\x1A", {"A"}},
      {"A\r\n\x1A"
       "B\r\n",
       {"A"}},
      {"A\x1A", {"A"}},
      {"\0\0\r\n"s, {""}},
      {"A\0B\r\n"s, {"AB"}},
      {"\t\r \r\n", {"\t", " "}},
      {"A\r\r\n\n", {"A", "", "\n"}},  // one LF only is taken after a CR
      {"A\r\0\nB"s, {"A", "\nB"}},     // a NUL after the CR keeps the LF in the next line
      {"\x80\xFF\r\n", {"\x80\xFF"}},
  };
  for (const Case& c : cases) {
    openBytes(c.bytes);
    EXPECT_EQ(allLines(), c.lines) << "bytes " << ::testing::PrintToString(c.bytes);
    closeFile(1);
  }
}

TEST_F(Reader, LinesAcrossBlocksAndLongLines) {
  // Lines of 11 bytes put the CR of line 5958 on the last byte of the first block, and its LF
  // in the next block.
  std::string bytes;
  for (int i = 0; i < 5957; ++i) bytes += "xxxxxxxxx\r\n";
  bytes += "xxxxxxxx\r\n";
  ASSERT_EQ(bytes[fileBlockSize - 1], '\r');
  bytes += std::string(300, 'y') + "\r\n";
  bytes += std::string(longestLine, 'z') + "\r\n";
  openBytes(bytes);
  ASSERT_EQ(atEnd(1), 0);
  ASSERT_EQ(findOpenFile(1)->read.length, fileBlockSize) << "the first block";
  const Lines lines = allLines();
  ASSERT_EQ(lines.size(), 5960u);
  EXPECT_EQ(lines[5957], "xxxxxxxx");
  EXPECT_EQ(lines[5958], std::string(300, 'y'));
  EXPECT_EQ(lines[5959].size(), longestLine);
  closeFile(1);

  openBytes("A\r\n" + std::string(longestLine + 1, 'z'));
  std::string line;
  readLine(1, line);
  EXPECT_EQ(raisedBy([&] { readLine(1, line); }), 5);
}

TEST_F(Reader, EndTestReadsOneByteAheadAndEndIsFinal) {
  openBytes("AB");
  FileEntry& entry = *findOpenFile(1);
  // The byte the test looks at stays for the read.
  EXPECT_EQ(atEnd(1), 0);
  EXPECT_EQ(atEnd(1), 0);
  std::string first;
  readLine(1, first);
  EXPECT_EQ(first, "AB");
  EXPECT_EQ(atEnd(1), -1);
  EXPECT_FALSE(entry.read.moreData);
  // The host is not asked again once the end has been met.
  readThrough([](int, void*, std::size_t) { return refusedWith(hostReadFault); });
  EXPECT_EQ(atEnd(1), -1);
  std::string line;
  EXPECT_EQ(raisedBy([&] { readLine(1, line); }), 62);
}

// The host's own status files are regular files of size 0 that still hold text.
TEST_F(Reader, FilesWhoseSizeSaysNothingAreReadToTheirEnd) {
#ifdef _WIN32
  GTEST_SKIP() << "status files of size 0 (/proc): a Linux host's";
#else
  const int handle = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (handle < 0) GTEST_SKIP() << "no /proc";
  adoptHandle(1, {.handle = handle}, "C:\\PROC\\SELF\\STATUS");
  const Lines lines = allLines();
  ASSERT_EQ(lines.size(), 1u);  // its lines end in LF alone
  EXPECT_EQ(lines[0].rfind("Name:", 0), 0u);
#endif
}

TEST_F(Reader, ScannerMayTakeLinesFromTheBuffer) {
  openBytes("ONE\r\nTWO\r\nTHREE\r\n");
  EXPECT_EQ(atEnd(1), 0);  // fetches the block
  ReadState& state = findOpenFile(1)->read;
  state.position = 10;  // as if a scanner had counted "ONE" and "TWO"
  EXPECT_EQ(allLines(), Lines{"THREE"});
}

TEST_F(Reader, FileNumbersAndOpenRefusals) {
  std::string line;
  EXPECT_EQ(raisedBy([] { atEnd(1); }), 52);
  EXPECT_EQ(raisedBy([&] { readLine(1, line); }), 52);
  EXPECT_EQ(raisedBy([&] { readLine(0, line); }), 52);
  EXPECT_EQ(raisedBy([&] { readLine(256, line); }), 52);
  EXPECT_EQ(raisedBy([] { openInput("X", 256); }), 52);
  EXPECT_EQ(raisedBy([] { openInput("", 1); }), 52);
  EXPECT_EQ(raisedBy([] { openInput("*.TXT", 0); }), 64);  // the name is shaped first
  EXPECT_EQ(raisedBy([] { openInput("X", 0); }), 52);
  EXPECT_EQ(raisedBy([] { openInput("NUL", 1); }), 0);
  EXPECT_EQ(raisedBy([] { openInput("NUL", 1); }), 55);
  EXPECT_EQ(raisedBy([] { openInput("NUL", 2); }), 67);  // the table holds one open file
  EXPECT_TRUE(findOpenFile(1)->characterDevice);
  EXPECT_EQ(atEnd(1), -1);  // the null device gives no bytes
  closeFile(1);
  closeFile(1);  // not open: nothing happens
  EXPECT_EQ(findOpenFile(1), nullptr);
  EXPECT_EQ(raisedBy([] { openInput("NUL", 255); }), 0);
  closeAllFiles();
  EXPECT_EQ(findOpenFile(255), nullptr);
}

TEST_F(Reader, NamedDevicesWithTheColon) {
  struct Case {
    std::string name;
    int error;
  };
  const Case cases[] = {{"LPT1:", 54}, {"lpt2:", 54}, {"SCRN:", 54},    {"cons:", 54},
                        {"PIPE:", 80}, {"pipe:", 80}, {"COM1:FAST", 64}};
  for (const Case& c : cases) EXPECT_EQ(raisedBy([&] { openInput(c.name, 1); }), c.error) << c.name;
  EXPECT_EQ(raisedBy([] { openInput("kybd:", 1); }), 0);
  EXPECT_EQ(findOpenFile(1)->kind, EntryKind::keyboard);
  EXPECT_EQ(raisedBy([] { atEnd(1); }), 5);
}

TEST_F(Reader, HostReadAndCloseRefusals) {
  struct Case {
    int hostErrno;
    int error;
  };
  const Case cases[] = {
#ifdef _WIN32
    {ERROR_READ_FAULT, 57},
    {ERROR_ACCESS_DENIED, 75},
    {ERROR_SHARING_VIOLATION, 70},
    {ERROR_LOCK_VIOLATION, 70},
    {ERROR_NOT_ENOUGH_MEMORY, 7},
    {ERROR_NOT_READY, 71},
    {ERROR_NOT_DOS_DISK, 72},
    {ERROR_INVALID_PARAMETER, 75},
#else
    {EIO, 57},
    {EACCES, 75},
    {EBUSY, 70},
    {EAGAIN, 70},
    {ENOMEM, 7},
    {EINVAL, 75},
#endif
#if PAGINUM_HAVE_MEDIUM_ERRNO
    {ENOMEDIUM, 71},
    {EMEDIUMTYPE, 72},
#endif
  };
  static int failWith = 0;
  for (const Case& c : cases) {
    failWith = c.hostErrno;
    openBytes("A\r\nB\r\n");
    // The first block holds both lines; the failing fetch is the one after them.
    readThrough([](int handle, void* bytes, std::size_t count) -> ssize_t {
      readThrough([](int, void*, std::size_t) { return refusedWith(failWith); });
      return systemCalls.read(handle, bytes, count);
    });
    std::string line;
    EXPECT_EQ(atEnd(1), 0);
    readLine(1, line);
    EXPECT_EQ(line, "A");
    EXPECT_EQ(atEnd(1), 0);
    readLine(1, line);
    EXPECT_EQ(line, "B");
    EXPECT_EQ(raisedBy([] { atEnd(1); }), c.error) << "errno " << c.hostErrno;
    findOpenFile(1)->calls.close = [](int handle) {
      systemCalls.close(handle);
      return static_cast<int>(refusedWith(failWith));
    };
    EXPECT_EQ(raisedBy([] { closeFile(1); }), c.error) << "errno " << c.hostErrno;
    EXPECT_EQ(findOpenFile(1), nullptr);
  }
  // A line that needs the failing fetch is not delivered in part.
  openBytes("A\r\nB");
  readThrough([](int handle, void* bytes, std::size_t count) -> ssize_t {
    readThrough([](int, void*, std::size_t) { return refusedWith(hostReadFault); });
    return systemCalls.read(handle, bytes, count);
  });
  std::string line;
  readLine(1, line);
  EXPECT_EQ(raisedBy([&] { readLine(1, line); }), 57);
}

// A terminal: one byte at a time, raw while open, 0x1A is data, the modes come back at close.
TEST_F(Reader, TerminalsAreReadRawOneByteAtATime) {
#ifdef _WIN32
  GTEST_SKIP() << "pseudo-terminals: a POSIX host's";
#else
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty";
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  FileEntry& entry = adoptHandle(1, {.handle = slave}, "C:\\CON");
  EXPECT_TRUE(entry.characterDevice);
  termios during{};
  ASSERT_EQ(tcgetattr(master, &during), 0);
  EXPECT_FALSE(during.c_lflag & ICANON);
  // Neither 0x1A nor Ctrl-D ends a terminal that is not the controlling one.
  const std::string typed =
      "A\x1A\x04"
      "B\r\nC\rD";  // the byte after a CR is looked at
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string line;
  readLine(1, line);
  EXPECT_EQ(line,
            "A\x1A\x04"
            "B");
  readLine(1, line);
  EXPECT_EQ(line, "C");
  EXPECT_EQ(entry.read.length, 1u);
  // The D looked at after the CR is the next line's.
  ASSERT_EQ(write(master, "\r\n", 2), 2);
  readLine(1, line);
  EXPECT_EQ(line, "D");
  entry.calls.read = [](int, void*, std::size_t) -> ssize_t { return errno = EINVAL, -1; };
  EXPECT_EQ(raisedBy([] { atEnd(1); }), 57);  // any refusal on a character device
  entry.calls.read = ::read;
  closeFile(1);
  termios after{};
  ASSERT_EQ(tcgetattr(master, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  ::close(master);
#endif
}

// The controlling terminal read as a file (its open keeps its end-of-file key): that key ends
// the data, the line typed before it counting whole, and nothing after it is read.
TEST_F(Reader, TheEndOfFileKeyEndsTheControllingTerminalsData) {
#ifdef _WIN32
  GTEST_SKIP() << "pseudo-terminals: a POSIX host's";
#else
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty";
  adoptHandle(1, {.handle = slave, .endOfDataKey = 0x04}, "C:\\CON");
  const std::string typed = "one\rtwo\x04more";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  EXPECT_EQ(allLines(), (Lines{"one", "two"}));
  EXPECT_NE(atEnd(1), 0);  // ended for good
  closeFile(1);
  ::close(master);
#endif
}

// The caller's steps: before a fetch from a pipe it is told, with the handle, and a regular file
// never waits; a long line calls it every few thousand bytes, a short one never.
TEST_F(Reader, TheCallersStepsRunWhileItWaits) {
  static std::vector<int> told;
  static int calls = 0;
  const ReadingSteps steps = {
      .whileLineIsRead = [] { ++calls; },
      .beforeWaiting = [](int handle) { told.push_back(handle); },
  };
  const auto linesRead = [&] {
    Lines lines;
    std::string line;
    while (atEnd(1, steps) == 0) {
      selectInputFile(1);
      readSelectedLine(line, steps);
      lines.push_back(line);
    }
    return lines;
  };
  told.clear();
  int ends[2];
#ifdef _WIN32
  ASSERT_EQ(_pipe(ends, 4096, _O_BINARY), 0);
#else
  ASSERT_EQ(pipe(ends), 0);
#endif
  ASSERT_EQ(write(ends[1], "a\r\n", 3), 3);
  ::close(ends[1]);
  adoptHandle(1, {.handle = ends[0]}, "C:\\PIPE");
  EXPECT_EQ(linesRead(), Lines{"a"});
  EXPECT_FALSE(told.empty());
  for (int handle : told) EXPECT_EQ(handle, ends[0]);
  closeFile(1);

  told.clear();
  calls = 0;
  openBytes("b\r\n" + std::string(3 * 4096, 'c'));
  EXPECT_EQ(linesRead(), (Lines{"b", std::string(3 * 4096, 'c')}));
  EXPECT_EQ(told, std::vector<int>{});
  EXPECT_GE(calls, 2) << "a line of 12,288 bytes";
}

}  // namespace
}  // namespace paginum
