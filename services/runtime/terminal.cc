#include "services/runtime/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#if PAGINUM_HAVE_TIOCGDEV
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>

#include "services/runtime/descriptor_poll.h"
#include "services/runtime/escape_sequences.h"
#include "services/runtime/host_output.h"
#include "services/runtime/host_waits.h"
#include "services/runtime/terminal_answer.h"
#include "services/runtime/terminal_modes_posix.h"

namespace paginum {

namespace {

// One reply to the cursor-position request.
struct PositionReply {
  std::size_t start = std::string::npos, length = 0;
  int row = 0, column = 0;
};

// Where the attributes reply that fences the position reply lies in what was read.
struct Fence {
  std::size_t start = std::string::npos, end = 0;
};

// Where the device-attributes reply begins; npos while it is incomplete.
Fence findFence(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (const std::size_t length = escape::readAttributesReply(bytes, i); length != 0)
      return {i, i + length};
  return {};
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

// How long the start waits for the answer, in the program's own waits: a wait that returns
// late, because the program was not scheduled or was stopped meanwhile, counts only as long as
// it was asked to last, so that an answer that came in the meantime is still read.
constexpr int answerWaitMs = 500;
constexpr int answerWaitSliceMs = 50;
// An answer that has not come by the start's end may still come on a busy machine: before the
// shell gets the input back, it is waited for until this long after the question.
constexpr int latestAnswerMs = 2000;

// The start asked and the fence has not come: the answer may still come, and must then be
// taken from the input before the shell reads it.
bool answerOutstanding = false;
long long askedAtMs = 0;

// Reads the terminal's input until the fence has come or waitMs of waiting are used up; what
// is queued when it runs out is read too. The input must not wait for a line end.
Fence readUntilFence(int fd, std::string& received, int waitLeftMs) {
  Fence fence;
  while (fence.start == std::string::npos) {
    const int waitMs = std::clamp(waitLeftMs, 0, answerWaitSliceMs);
    const long long before = monotonicMilliseconds();
    const int ready = pollReady(fd, POLLIN, waitMs);
    waitLeftMs -= static_cast<int>(std::min<long long>(monotonicMilliseconds() - before, waitMs));
    if (ready < 0 || (ready == 0 && waitMs == 0)) break;
    if (ready == 0) continue;
    char chunk[256];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    received.append(chunk, static_cast<std::size_t>(got));
    fence = findFence(received);
  }
  return fence;
}

// Reads the answer to the query: the last position reply before the fence. Both are taken out
// of what was read, and the keys typed ahead among them are given back.
PositionReply takeAnswer(int fd, int waitMs) {
  std::string received;
  const Fence fence = readUntilFence(fd, received, waitMs);
  answerOutstanding = fence.start == std::string::npos;
  const PositionReply reply = lastPositionReply(received, std::min(fence.start, received.size()));
  std::string typeahead = received;
  if (fence.start != std::string::npos) typeahead.erase(fence.start, fence.end - fence.start);
  if (reply.start != std::string::npos) typeahead.erase(reply.start, reply.length);
  giveBackTypeahead(fd, typeahead);
  return reply;
}

// Runs `read` with the input neither echoed nor waiting for a line end, and puts the modes
// back after it. Only the foreground may change the modes or read; elsewhere the kernel would
// stop the program: false then, and where the modes cannot be had.
template <typename Read>
bool readQuietly(int fd, Read read) {
  if (tcgetpgrp(fd) != getpgrp()) return false;
  termios saved{};
  if (tcgetattr(fd, &saved) < 0) return false;
  termios quiet = saved;
  makeQuiet(quiet);
  if (tcsetattr(fd, TCSANOW, &quiet) < 0) return false;
  read();
  tcsetattr(fd, TCSANOW, &saved);
  return true;
}

// The start's question has been asked and its answer not yet taken.
bool startAsked = false;

}  // namespace

int terminalFd() {
  static const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  return fd;
}

bool readTerminalSize(int& width, int& height) {
  const int fd = terminalFd();
  winsize size{};
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0) return false;
  // A size is taken as told, 0x0 and a single row too: the screen refuses what is too small.
  if (size.ws_col > largestTerminalSide || size.ws_row > largestTerminalSide) return false;
  width = size.ws_col;
  height = size.ws_row;
  return true;
}

void askTerminalStart() {
  const int fd = terminalFd();
  if (fd < 0 || tcgetpgrp(fd) != getpgrp()) return;
  termios modes{};
  if (tcgetattr(fd, &modes) < 0 || (modes.c_lflag & (ICANON | ECHO)) != 0) return;
  writeTerminal(escape::queryCursorPosition);
  askedAtMs = monotonicMilliseconds();
  startAsked = true;
}

TerminalStart takeTerminalStart() {
  TerminalStart start;
  const int fd = terminalFd();
  if (fd < 0) return start;
  start.present = true;
  readTerminalSize(start.width, start.height);
  PositionReply reply;
  if (startAsked) reply = takeAnswer(fd, answerWaitMs);
  startAsked = false;
  if (reply.start == std::string::npos) reply.row = reply.column = 0;
  placeStartCursor(start, reply.row, reply.column);
  return start;
}

void settleCursorAnswer() {
  const int fd = terminalFd();
  if (fd < 0 || !answerOutstanding) return;
  // Waited for once: a terminal that never answers costs the end no more than that.
  const long long sinceAsked = monotonicMilliseconds() - askedAtMs;
  const int waitMs =
      static_cast<int>(std::clamp<long long>(latestAnswerMs - sinceAsked, 0, latestAnswerMs));
  if (readQuietly(fd, [fd, waitMs] { takeAnswer(fd, waitMs); })) answerOutstanding = false;
}

void cursorAnswerTaken() {
  answerOutstanding = false;
}

namespace {

// The hold of the terminal's writes (holdTerminalWrites). Only the thread that draws writes in
// ordinary code; the end's handlers run on any thread, and touch only lock-free atomics and
// the calling thread's own count of the changes it has under way (a handler's inside the
// change it broke into among them, so that the outer one holds until it is done).
std::atomic<bool> writeUnderWay{false};
std::atomic<bool> writesHeld{false};
thread_local volatile int changesHere = 0;
static_assert(std::atomic<bool>::is_always_lock_free,
              "the handlers may only touch lock-free atomics");

}  // namespace

TerminalChange::TerminalChange() {
  changesHere = changesHere + 1;
  if (changesHere > 1) return;
  // Announced before the hold is looked at, and the hold taken before the change is looked
  // at: the end either sees this change and waits for it, or this change sees the end and
  // waits.
  writeUnderWay.store(true);
  if (writesHeld.load()) {
    writeUnderWay.store(false);
    waitForTheEnd();
  }
}

TerminalChange::~TerminalChange() {
  changesHere = changesHere - 1;
  if (changesHere == 0) writeUnderWay.store(false);
}

void writeTerminal(std::string_view bytes) {
  const int fd = terminalFd();
  if (fd < 0) return;
  const TerminalChange change;
  writeAll(fd, bytes);
}

bool holdTerminalWrites(int waitMs) {
  writesHeld.store(true);
  if (changesHere > 0) return true;
  const long long deadline = monotonicMilliseconds() + waitMs;
  constexpr timespec lookAgain{0, 1'000'000};
  while (writeUnderWay.load()) {
    if (monotonicMilliseconds() >= deadline) return false;
    nanosleep(&lookAgain, nullptr);
  }
  return true;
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
