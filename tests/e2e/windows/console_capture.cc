// Linked into a test build of the program (paginum_console_capture.exe: the program's own main
// and library, unchanged) in place of two of the console's calls, through the linker's --wrap of
// their import slots, so that the end-to-end tests see what the Windows program hands to the
// console. wine's console keeps escape sequences as text, so the picture cannot be read back
// from it; the bytes are rendered by a real terminal instead.
//
// PAGINUM_CONSOLE_CAPTURE=FILE: every write that a console takes is appended to FILE as well,
// the bytes it took, in the order the console took them.
// PAGINUM_CONSOLE_SIZE=FILE: the console's window is told to be the size that FILE holds
// ("WIDTH HEIGHT"), read again at every look, as a console window that the user drags to
// another size would tell it (wine keeps the size its terminal had when it started).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "services/runtime/console_modes_windows.h"

namespace {

using WriteFileCall = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using BufferInfoCall = BOOL(WINAPI*)(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO);

}  // namespace

extern "C" {
// The slots the program's calls would have gone through.
extern WriteFileCall __real___imp_WriteFile;
extern BufferInfoCall __real___imp_GetConsoleScreenBufferInfo;
}

namespace {

// The capture file, opened at the first console write; it is never closed: a run ends with
// the process.
HANDLE captureFile() {
  static const HANDLE file = [] {
    const char* const name = std::getenv("PAGINUM_CONSOLE_CAPTURE");
    if (name == nullptr || *name == '\0') return INVALID_HANDLE_VALUE;
    return CreateFileA(name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }();
  return file;
}

bool isConsoleOutput(HANDLE handle) {
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

// The console's writes come from more than one thread (the end from a console event or a
// fault): one lock keeps each write and its copy together.
struct CaptureLock {
  CRITICAL_SECTION section;
  CaptureLock() { InitializeCriticalSection(&section); }
};

CRITICAL_SECTION& captureLock() {
  static CaptureLock lock;
  return lock.section;
}

BOOL WINAPI capturedWriteFile(HANDLE handle, LPCVOID bytes, DWORD size, LPDWORD written,
                              LPOVERLAPPED overlapped) {
  if (captureFile() == INVALID_HANDLE_VALUE || !isConsoleOutput(handle))
    return __real___imp_WriteFile(handle, bytes, size, written, overlapped);
  EnterCriticalSection(&captureLock());
  DWORD taken = 0;
  const BOOL wrote = __real___imp_WriteFile(handle, bytes, size, &taken, overlapped);
  const DWORD error = GetLastError();
  DWORD copied = 0;
  if (taken > 0) __real___imp_WriteFile(captureFile(), bytes, taken, &copied, nullptr);
  LeaveCriticalSection(&captureLock());
  if (written != nullptr) *written = taken;
  SetLastError(error);
  return wrote;
}

BOOL WINAPI sizedBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info) {
  if (!__real___imp_GetConsoleScreenBufferInfo(console, info)) return FALSE;
  const char* const name = std::getenv("PAGINUM_CONSOLE_SIZE");
  if (name == nullptr || *name == '\0') return TRUE;
  FILE* const file = std::fopen(name, "r");
  if (file == nullptr) return TRUE;
  int width = 0, height = 0;
  const bool read = std::fscanf(file, "%d %d", &width, &height) == 2;
  std::fclose(file);
  if (!read || width < 1 || height < 1) return TRUE;
  // The window grows or shrinks from its top left corner, as the program reads its size.
  const paginum::WindowSize shown = paginum::windowSize(*info);
  info->srWindow.Right = static_cast<SHORT>(info->srWindow.Right + width - shown.width);
  info->srWindow.Bottom = static_cast<SHORT>(info->srWindow.Bottom + height - shown.height);
  if (info->dwSize.X < width) info->dwSize.X = static_cast<SHORT>(width);
  if (info->dwSize.Y < info->srWindow.Bottom + 1)
    info->dwSize.Y = static_cast<SHORT>(info->srWindow.Bottom + 1);
  return TRUE;
}

}  // namespace

extern "C" {
WriteFileCall __wrap___imp_WriteFile = capturedWriteFile;
BufferInfoCall __wrap___imp_GetConsoleScreenBufferInfo = sizedBufferInfo;
}
