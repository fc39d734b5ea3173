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

// What a look at a handle for input tells.
enum class InputLook {
  arrived,     // something to read, or the input has ended: a read will not wait
  none,        // nothing came within the time
  cannotTell,  // no look reaches the handle (a pipe that refuses it); told at once, a read may wait
};

// Looks at the handle for input within timeoutMs (0 only looks, -1 waits as long as it takes).
// A console counts its waiting events, or in line input a line that Enter has ended, a serial
// port the bytes in its input queue, a pipe its waiting bytes; a disk file and NUL never make
// a read wait.
InputLook lookForInput(HANDLE handle, int timeoutMs);

}  // namespace paginum
