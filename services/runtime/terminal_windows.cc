// The Windows console as the terminal: its size and cursor, and writes to it. Its modes, its
// events and the keyboard are in terminal_modes_windows.cc.
#include <io.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "services/runtime/console_windows.h"
#include "services/runtime/escape_sequences.h"
#include "services/runtime/host_output.h"
#include "services/runtime/terminal.h"

namespace paginum {

namespace {

// Sizes beyond this are taken for a broken answer rather than a console.
constexpr int largestSide = 1000;

HANDLE openConsole(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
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
// console's own answer comes after every key typed before the request.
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

// Asks the console where its cursor is, by the request its virtual-terminal output answers
// as typed input; false when it does not answer in time. Keys typed meanwhile go back.
bool queryCursor(int& row, int& column) {
  const HANDLE input = consoleInput();
  if (input == INVALID_HANDLE_VALUE) return false;
  writeTerminal(escape::queryCursorPosition);
  // The characters of the key presses read, and for each the record it came in.
  std::string received;
  std::vector<std::size_t> recordOf;
  std::vector<INPUT_RECORD> records;
  std::size_t fenceStart = std::string::npos, fenceEnd = 0;
  const ULONGLONG deadline = GetTickCount64() + 500;
  while (fenceStart == std::string::npos) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    if (WaitForSingleObject(input, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) break;
    INPUT_RECORD chunk[64];
    DWORD got = 0;
    if (!ReadConsoleInputW(input, chunk, 64, &got) || got == 0) break;
    for (DWORD k = 0; k < got; ++k) {
      const INPUT_RECORD& record = chunk[k];
      records.push_back(record);
      if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
      const WCHAR character = record.Event.KeyEvent.uChar.UnicodeChar;
      if (character == 0 || character > 0x7F) continue;  // the replies are ASCII
      for (WORD repeat = 0; repeat < record.Event.KeyEvent.wRepeatCount; ++repeat) {
        received += static_cast<char>(character);
        recordOf.push_back(records.size() - 1);
      }
    }
    fenceStart = findAttributesReply(received, fenceEnd);
  }

  const std::size_t limit = fenceStart == std::string::npos ? received.size() : fenceStart;
  const PositionReply reply = lastPositionReply(received, limit);
  // Whatever is not a reply was typed ahead, and reaches whatever reads next.
  std::vector<bool> answer(records.size(), false);
  auto markAnswer = [&](std::size_t start, std::size_t length) {
    for (std::size_t i = start; i < start + length; ++i) answer[recordOf[i]] = true;
  };
  if (fenceStart != std::string::npos) markAnswer(fenceStart, fenceEnd - fenceStart);
  if (reply.start != std::string::npos) markAnswer(reply.start, reply.length);
  std::vector<INPUT_RECORD> typeahead;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!answer[i]) typeahead.push_back(records[i]);
  if (!typeahead.empty()) {
    DWORD written = 0;
    WriteConsoleInputW(input, typeahead.data(), static_cast<DWORD>(typeahead.size()), &written);
  }

  if (reply.start == std::string::npos) return false;
  row = reply.row;
  column = reply.column;
  return true;
}

// The cursor as the screen buffer tells it, relative to the window the user sees.
bool bufferCursor(int& row, int& column) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(consoleOutput(), &info)) return false;
  row = info.dwCursorPosition.Y - info.srWindow.Top + 1;
  column = info.dwCursorPosition.X - info.srWindow.Left + 1;
  return true;
}

}  // namespace

HANDLE consoleInput() {
  static const HANDLE handle = openConsole(L"CONIN$");
  return handle;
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

bool handleHasInput(HANDLE handle, int timeoutMs) {
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR: {
      DWORD mode = 0;
      if (!GetConsoleMode(handle, &mode)) return true;  // NUL, a serial port: the read tells
      return WaitForSingleObject(
                 handle, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) != WAIT_TIMEOUT;
    }
    case FILE_TYPE_PIPE: {
      // A pipe has nothing to wait on: it is looked at every few milliseconds.
      const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
      for (;;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr)) return true;  // ended
        if (waiting > 0) return true;
        if (timeoutMs >= 0 && GetTickCount64() >= deadline) return false;
        Sleep(5);
      }
    }
    default:
      return true;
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
  // The window the user sees, not the buffer with its lines scrolled away.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (columns < 1 || rows < 2 || columns > largestSide || rows > largestSide) return false;
  width = columns;
  height = rows;
  return true;
}

TerminalStart readTerminalStart() {
  TerminalStart start;
  DWORD mode = 0;
  if (terminalFd() < 0 || !GetConsoleMode(consoleOutput(), &mode)) return start;
  start.present = true;
  readTerminalSize(start.width, start.height);
  start.cursorRow = start.height;
  start.cursorColumn = 1;
  int row = 0, column = 0;
  if ((queryCursor(row, column) || bufferCursor(row, column)) && row >= 1 && column >= 1) {
    start.cursorRow = row > start.height ? start.height : row;
    start.cursorColumn = column > start.width ? start.width : column;
  }
  return start;
}

void writeTerminal(std::string_view bytes) {
  const int fd = terminalFd();
  if (fd < 0) return;
  writeAll(fd, bytes);
}

bool isConsole(int fd) {
  // NUL is a character device too, but no console takes a mode.
  const HANDLE handle = handleOf(fd);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
         GetConsoleMode(handle, &mode);
}

}  // namespace paginum
