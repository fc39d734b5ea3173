#include "services/runtime/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#if PAGINUM_HAVE_TIOCGDEV
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#include <string>
#include <string_view>

#include "services/runtime/escape_sequences.h"
#include "services/runtime/host_output.h"

namespace paginum {

namespace {

// Sizes beyond this are taken for a broken answer rather than a terminal.
constexpr int largestSide = 1000;

long long millisecondsNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// One reply to the cursor-position request.
struct PositionReply {
  std::size_t start = std::string::npos, length = 0;
  int row = 0, column = 0;
};

// Where the device-attributes reply begins; npos while it is incomplete.
std::size_t findAttributesReply(const std::string& bytes, std::size_t& end) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (const std::size_t length = escape::readAttributesReply(bytes, i); length != 0) {
      end = i + length;
      return i;
    }
  }
  return std::string::npos;
}

// The last position reply in bytes[0, limit): a Shift-F3 typed ahead looks like one, but the
// terminal's own answer comes after every key typed before the request.
PositionReply lastPositionReply(const std::string& bytes, std::size_t limit) {
  const std::string_view before = std::string_view(bytes).substr(0, limit);
  PositionReply found;
  for (std::size_t i = 0; i < before.size(); ++i) {
    int row = 0, column = 0;
    if (const std::size_t length = escape::readPositionReply(before, i, row, column); length != 0)
      found = {i, length, row, column};
  }
  return found;
}

// Gives keys typed ahead back to the input queue, so that they reach whatever reads next,
// as they would have without the request. Kernels that forbid this lose them.
void giveBackTypeahead(int fd, const std::string& keys) {
  for (char key : keys)
    if (ioctl(fd, TIOCSTI, &key) < 0) return;
}

// Asks the terminal where its cursor is; false when it does not answer in time.
bool queryCursor(int fd, int& row, int& column) {
  // Only the foreground may change the modes or read; elsewhere the kernel would stop us.
  if (tcgetpgrp(fd) != getpgrp()) return false;
  termios saved{};
  if (tcgetattr(fd, &saved) < 0) return false;
  termios quiet = saved;
  quiet.c_lflag &= ~(ICANON | ECHO);  // the reply must not be echoed or wait for a line end
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &quiet) < 0) return false;

  writeTerminal(escape::queryCursorPosition);
  std::string received;
  std::size_t fenceStart = std::string::npos, fenceEnd = 0;
  const long long deadline = millisecondsNow() + 500;
  while (fenceStart == std::string::npos) {
    const long long left = deadline - millisecondsNow();
    if (left <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    const int ready = poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char chunk[256];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    received.append(chunk, static_cast<std::size_t>(got));
    fenceStart = findAttributesReply(received, fenceEnd);
  }

  const std::size_t limit = fenceStart == std::string::npos ? received.size() : fenceStart;
  const PositionReply reply = lastPositionReply(received, limit);
  std::string typeahead = received;
  if (fenceStart != std::string::npos) typeahead.erase(fenceStart, fenceEnd - fenceStart);
  if (reply.start != std::string::npos) typeahead.erase(reply.start, reply.length);
  giveBackTypeahead(fd, typeahead);
  tcsetattr(fd, TCSANOW, &saved);

  if (reply.start == std::string::npos) return false;
  row = reply.row;
  column = reply.column;
  return true;
}

}  // namespace

int terminalFd() {
  static const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  return fd;
}

bool readTerminalSize(int& width, int& height) {
  const int fd = terminalFd();
  winsize size{};
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0) return false;
  // 0x0 comes from a terminal without an emulator (script): no size known.
  if (size.ws_col < 1 || size.ws_row < 2 || size.ws_col > largestSide || size.ws_row > largestSide)
    return false;
  width = size.ws_col;
  height = size.ws_row;
  return true;
}

TerminalStart readTerminalStart() {
  TerminalStart start;
  const int fd = terminalFd();
  if (fd < 0) return start;
  start.present = true;
  readTerminalSize(start.width, start.height);
  int row = 0, column = 0;
  if (!queryCursor(fd, row, column)) row = column = 0;
  placeStartCursor(start, row, column);
  return start;
}

void writeTerminal(std::string_view bytes) {
  const int fd = terminalFd();
  if (fd < 0) return;
  writeAll(fd, bytes);
}

bool terminalInForeground() {
  const int fd = terminalFd();
  return fd < 0 || tcgetpgrp(fd) == getpgrp();
}

bool isConsole(int fd) {
  const int console = terminalFd();
  if (console < 0 || !isatty(fd)) return false;
  struct stat status {};
  if (fstat(fd, &status) < 0) return false;
  struct stat consoleStatus {};
  // A handle opened as /dev/tty itself.
  if (fstat(console, &consoleStatus) == 0 && status.st_rdev == consoleStatus.st_rdev) return true;
#if PAGINUM_HAVE_TIOCGDEV
  // /dev/tty's own node names no device; the kernel tells which terminal stands behind it.
  unsigned int device = 0;
  if (ioctl(console, TIOCGDEV, &device) == 0)
    return status.st_rdev == makedev(major(device), minor(device));
#endif
  // Only the controlling terminal reports the session it belongs to.
  return tcgetsid(fd) >= 0 && tcgetsid(fd) == tcgetsid(console);
}

}  // namespace paginum
