#pragma once

// The Windows console as the terminal host files share it. Only Windows files include this.
#include <windows.h>

namespace paginum {

// The console's own input and screen buffer (CONIN$ and CONOUT$), whatever the standard
// handles are; INVALID_HANDLE_VALUE when the process has no console.
HANDLE consoleInput();
HANDLE consoleOutput();

// Whether the key is a modifier or lock key alone (Shift, Ctrl, Alt, the Windows keys, the
// lock keys), which types nothing.
bool isModifierOnly(const KEY_EVENT_RECORD& key);

// The handle behind a C library descriptor; INVALID_HANDLE_VALUE when there is none (a
// descriptor closed, or one that stands for no handle: a process started without it).
HANDLE handleOf(int fd);

// Whether the handle has something to read (or has ended) within timeoutMs; 0 only looks.
// A console counts its waiting events, or in line input a line that Enter has ended, a pipe
// its waiting bytes; anything else never waits.
bool handleHasInput(HANDLE handle, int timeoutMs);

}  // namespace paginum
