#pragma once

// The modes that the run gives the Windows console and puts back at its end, and where the
// start's cursor stands in the console's window: rules over the console's own words, through
// calls handed in (Windows' own in the program, stand-ins in the tests). Only Windows files
// include this.
#include <windows.h>

namespace paginum {

struct ConsoleCalls {
  BOOL (*getMode)(HANDLE console, DWORD* mode);
  BOOL (*setMode)(HANDLE console, DWORD mode);
  UINT (*getOutputCodePage)();
  BOOL (*setOutputCodePage)(UINT codePage);
};

// Windows' own calls.
extern const ConsoleCalls windowsConsoleCalls;

// The console's own modes and output code page, as they were before the run.
struct OwnConsoleModes {
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE output = INVALID_HANDLE_VALUE;
  DWORD inputMode = 0;
  DWORD outputMode = 0;
  UINT outputCodePage = 0;
  bool inputSaved = false;  // the input is a console's, and its mode was read
  bool outputSaved = false;
};

OwnConsoleModes saveConsoleModes(const ConsoleCalls& calls, HANDLE input, HANDLE output);

// The output mode of the run: escape sequences interpreted as a terminal does, a line feed
// that starts the line as a POSIX terminal's does, and no wrap at the last column (the program
// sends every new line itself, so the bottom-right cell never scrolls).
DWORD runOutputMode(DWORD own);

// The input mode of the run: no echo, line editing, Ctrl-C as an event, window or mouse
// events, and no QuickEdit (a click would start a selection that holds every write to the
// console, and so the count, until Esc); with the keys that send sequences sending them when
// `virtualTerminalKeys`.
DWORD runInputMode(DWORD own, bool virtualTerminalKeys);

// What the take-over found.
enum class RunModes {
  applied,
  noConsole,          // neither handle is a console: nothing to set
  noVirtualTerminal,  // the console does not interpret escape sequences: nothing was changed
};

// Sets the run's modes and the UTF-8 output code page. A console that refuses the
// virtual-terminal output mode (one older than Windows 10 1809, or the legacy console) is
// left exactly as it was, so that a report can still be read there.
RunModes applyRunModes(const ConsoleCalls& calls, const OwnConsoleModes& own);

// Puts the saved modes and code page back, QuickEdit and insert mode included.
void putBackConsoleModes(const ConsoleCalls& calls, const OwnConsoleModes& own);

// The size of the window the console shows, in cells: what the user sees, not the buffer with
// the lines scrolled away. Escape sequences address it, and it is the terminal's size.
struct WindowSize {
  int width = 0;
  int height = 0;
};
WindowSize windowSize(const CONSOLE_SCREEN_BUFFER_INFO& info);

// The start's cursor in the window the console shows, rows and columns from 1. Escape
// sequences address that window, and a write brings the window back to the cursor when the
// user has scrolled away: a cursor below the window is then on its last row, one above it on
// its first.
struct WindowCursor {
  int row = 0;
  int column = 0;
  bool outsideWindow = false;  // the window must move to the cursor first
};
WindowCursor cursorInWindow(const CONSOLE_SCREEN_BUFFER_INFO& info);

// The window of the same size placed over the cursor as cursorInWindow takes it.
SMALL_RECT windowOverCursor(const CONSOLE_SCREEN_BUFFER_INFO& info);

}  // namespace paginum
