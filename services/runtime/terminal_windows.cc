// The Windows console as the terminal: its size and cursor, and writes to it. Its modes, its
// events and the keyboard are in terminal_modes_windows.cc.
#include <io.h>
#include <windows.h>

#include <string_view>

#include "services/runtime/console_modes_windows.h"
#include "services/runtime/console_windows.h"
#include "services/runtime/host_output.h"
#include "services/runtime/host_waits.h"
#include "services/runtime/terminal.h"

namespace paginum {

namespace {

HANDLE openConsole(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// The cursor as the screen buffer tells it, in the window the escape sequences address. The
// console keeps the screen itself, so it knows; the terminal request that POSIX hosts need is
// not asked here: wine's console turns its reply into an F3 key and Alt keys, which would
// reach the run's input, and echoes it onto the screen. When the user has scrolled the window
// away from the cursor, it is brought back now, as the first write would bring it, so that
// the window is where the cursor was taken to be.
bool bufferCursor(int& row, int& column) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(consoleOutput(), &info)) return false;
  const WindowCursor cursor = cursorInWindow(info);
  if (cursor.outsideWindow) {
    const SMALL_RECT window = windowOverCursor(info);
    SetConsoleWindowInfo(consoleOutput(), TRUE, &window);
  }
  row = cursor.row;
  column = cursor.column;
  return true;
}

// What the console's waiting events hold for a read of its line input, which returns once
// Enter ends a line.
enum class WaitingLine { none, unfinished, ended };

constexpr DWORD lookedAtEvents = 256;

bool isKeyPress(const INPUT_RECORD& record) {
  return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown;
}

// A key that types something or edits the line: a press, or the release of Alt that carries
// the character composed on the numeric keypad.
bool typesIntoLine(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT) return false;
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  if (!key.bKeyDown) return key.wVirtualKeyCode == VK_MENU && key.uChar.UnicodeChar != 0;
  return !isModifierOnly(key);
}

// The events that no line takes (most key releases, focus and menu events, a modifier or lock
// key alone) are taken away first: they keep the console signalled, and a wait on it would
// return at once while a read still waited for the line, so the picture would not be brought
// up to date before it.
WaitingLine waitingLine(HANDLE console) {
  INPUT_RECORD records[lookedAtEvents];
  DWORD got = 0;
  for (;;) {
    if (!PeekConsoleInputW(console, records, lookedAtEvents, &got)) return WaitingLine::ended;
    DWORD unused = 0;
    while (unused < got && !typesIntoLine(records[unused])) ++unused;
    if (unused == 0) break;
    DWORD taken = 0;
    if (!ReadConsoleInputW(console, records, unused, &taken)) return WaitingLine::ended;
  }
  if (got == 0) return WaitingLine::none;
  for (DWORD k = 0; k < got; ++k) {
    const KEY_EVENT_RECORD& key = records[k].Event.KeyEvent;
    if (isKeyPress(records[k]) &&
        (key.wVirtualKeyCode == VK_RETURN || key.uChar.UnicodeChar == L'\r'))
      return WaitingLine::ended;
  }
  // More keys than were looked at: the read tells.
  return got == lookedAtEvents ? WaitingLine::ended : WaitingLine::unfinished;
}

// Whether a line of the console's line input is there to read within timeoutMs.
bool consoleLineWithin(HANDLE console, int timeoutMs) {
  const long long deadline = monotonicMilliseconds() + timeoutMs;
  for (;;) {
    const WaitingLine line = waitingLine(console);
    if (line == WaitingLine::ended) return true;
    const long long left = deadline - monotonicMilliseconds();
    if (timeoutMs >= 0 && left <= 0) return false;
    // The keys of a line still being typed keep the console signalled: it is looked at again
    // every few milliseconds until Enter comes.
    if (line == WaitingLine::unfinished) {
      Sleep(timeoutMs < 0 || left > 5 ? 5 : static_cast<DWORD>(left));
    } else {
      WaitForSingleObject(console, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(left));
    }
  }
}

// Looks at a handle that has nothing to wait on every few milliseconds, until the look tells
// something other than none or the time is up.
template <typename Look>
InputLook pollWithin(int timeoutMs, Look look) {
  const long long deadline = monotonicMilliseconds() + timeoutMs;
  for (;;) {
    const InputLook seen = look();
    if (seen != InputLook::none) return seen;
    if (timeoutMs >= 0 && monotonicMilliseconds() >= deadline) return InputLook::none;
    Sleep(5);
  }
}

// The failures of a look at a pipe that say its writer has gone: the read then ends the data.
// Any other failure is a handle that no look reaches (a socket; wine's FIFO refuses the look
// with ERROR_NOT_SUPPORTED).
bool pipeEnded(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
         error == ERROR_NO_DATA || error == ERROR_HANDLE_EOF;
}

// The lock of the console's writes; a thread that holds it may take it again (a fault met
// while writing).
struct ConsoleWriteLock {
  CRITICAL_SECTION section;
  ConsoleWriteLock() { InitializeCriticalSection(&section); }
};

CRITICAL_SECTION& consoleWriteLock() {
  static ConsoleWriteLock lock;
  return lock.section;
}

}  // namespace

HANDLE consoleInput() {
  static const HANDLE handle = openConsole(L"CONIN$");
  return handle;
}

bool isModifierOnly(const KEY_EVENT_RECORD& key) {
  switch (key.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

HANDLE consoleOutput() {
  static const HANDLE handle = openConsole(L"CONOUT$");
  return handle;
}

HANDLE handleOf(int fd) {
  const intptr_t handle = _get_osfhandle(fd);
  if (handle == -1 || handle == -2 || handle == 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(handle);
}

InputLook lookForInput(HANDLE handle, int timeoutMs) {
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR: {
      DWORD mode = 0;
      if (GetConsoleMode(handle, &mode)) {
        if (mode & ENABLE_LINE_INPUT)
          return consoleLineWithin(handle, timeoutMs) ? InputLook::arrived : InputLook::none;
        return WaitForSingleObject(
                   handle, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) != WAIT_TIMEOUT
                   ? InputLook::arrived
                   : InputLook::none;
      }
      // A serial port tells the bytes in its input queue. Taking its line errors with them
      // changes no read: the program's ports are opened with reads that go on after an error.
      return pollWithin(timeoutMs, [handle] {
        DWORD errors = 0;
        COMSTAT queue{};
        if (!ClearCommError(handle, &errors, &queue))
          return InputLook::arrived;  // NUL and the like
        return queue.cbInQue > 0 ? InputLook::arrived : InputLook::none;
      });
    }
    case FILE_TYPE_PIPE:
      return pollWithin(timeoutMs, [handle] {
        DWORD waiting = 0;
        if (PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr))
          return waiting > 0 ? InputLook::arrived : InputLook::none;
        return pipeEnded(GetLastError()) ? InputLook::arrived : InputLook::cannotTell;
      });
    default:
      return InputLook::arrived;
  }
}

int terminalFd() {
  static const int fd = consoleOutput() == INVALID_HANDLE_VALUE
                            ? -1
                            : _open_osfhandle(reinterpret_cast<intptr_t>(consoleOutput()), 0);
  return fd;
}

bool readTerminalSize(int& width, int& height) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(consoleOutput(), &info)) return false;
  const WindowSize size = windowSize(info);
  if (size.width < 0 || size.height < 0 || size.width > largestTerminalSide ||
      size.height > largestTerminalSide)
    return false;
  width = size.width;
  height = size.height;
  return true;
}

// The console keeps the screen itself, and tells the cursor when asked: nothing to wait for.
void askTerminalStart() {}

TerminalStart takeTerminalStart() {
  TerminalStart start;
  DWORD mode = 0;
  if (terminalFd() < 0 || !GetConsoleMode(consoleOutput(), &mode)) return start;
  start.present = true;
  readTerminalSize(start.width, start.height);
  int row = 0, column = 0;
  if (!bufferCursor(row, column)) row = column = 0;
  placeStartCursor(start, row, column);
  return start;
}

// The lock is taken again by a thread that holds it.
TerminalChange::TerminalChange() {
  EnterCriticalSection(&consoleWriteLock());
}

TerminalChange::~TerminalChange() {
  LeaveCriticalSection(&consoleWriteLock());
}

void writeTerminal(std::string_view bytes) {
  const int fd = terminalFd();
  if (fd < 0) return;
  const TerminalChange change;
  writeAll(fd, bytes);
}

bool holdTerminalWrites(int waitMs) {
  const long long deadline = monotonicMilliseconds() + waitMs;
  while (!TryEnterCriticalSection(&consoleWriteLock())) {
    if (monotonicMilliseconds() >= deadline) return false;
    Sleep(1);
  }
  return true;
}

bool terminalInForeground() {
  return true;
}

bool isConsole(int fd) {
  // NUL is a character device too, but no console takes a mode.
  const HANDLE handle = handleOf(fd);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
         GetConsoleMode(handle, &mode);
}

}  // namespace paginum
