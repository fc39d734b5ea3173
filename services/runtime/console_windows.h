#pragma once

// The Windows console as the terminal host files share it. Only Windows files include this.
#include <windows.h>

namespace paginum {

// The console's own input and screen buffer (CONIN$ and CONOUT$), whatever the standard
// handles are; INVALID_HANDLE_VALUE when the process has no console.
HANDLE consoleInput();
HANDLE consoleOutput();

// The handle behind a C library descriptor; INVALID_HANDLE_VALUE when there is none.
HANDLE handleOf(int fd);

// Whether the handle has something to read (or has ended) within timeoutMs; 0 only looks.
// A console counts its waiting events, a pipe its waiting bytes; anything else never waits.
bool handleHasInput(HANDLE handle, int timeoutMs);

// Every write to the console goes under one lock (writeTerminal). An end from another thread
// (closing the window, logging off, shutting down, a fault) takes it for good before it
// restores the console: it waits for a write under way to finish (`waitMs` at most: a console
// that holds its writes must not hold the end), and every later write of another thread waits
// until the process has ended, so the restore's bytes never land inside the picture's. False
// when the write under way has not finished by then: the console cannot be written.
bool holdConsoleWrites(int waitMs);

}  // namespace paginum
