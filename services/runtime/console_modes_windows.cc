/*
 * Switches a Windows console to the modes of the run and back, and works out where its cursor
 * stands in the visible window. saveConsoleModes must come first: the record it fills is what
 * applyRunModes derives the new words from and what putBackConsoleModes writes back. The caller
 * holds that record, and every console call goes through the ConsoleCalls table passed in. The
 * window functions only compute from a screen buffer description and call nothing.
 */
#include "services/runtime/console_modes_windows.h"

#include <algorithm>

namespace paginum {

const ConsoleCalls windowsConsoleCalls = {GetConsoleMode, SetConsoleMode, GetConsoleOutputCP,
                                          SetConsoleOutputCP};

OwnConsoleModes saveConsoleModes(const ConsoleCalls& calls, HANDLE input, HANDLE output) {
  OwnConsoleModes own;
  own.input = input;
  own.output = output;
  // A mode that can be read is also the test that the handle is a console's; a redirected one
  // leaves the flag false, and the later steps skip it.
  own.outputSaved = output != INVALID_HANDLE_VALUE && calls.getMode(output, &own.outputMode);
  if (own.outputSaved) own.outputCodePage = calls.getOutputCodePage();
  own.inputSaved = input != INVALID_HANDLE_VALUE && calls.getMode(input, &own.inputMode);
  return own;
}

DWORD runOutputMode(DWORD own) {
  return (own | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) &
         ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT | DISABLE_NEWLINE_AUTO_RETURN);
}

DWORD runInputMode(DWORD own, bool virtualTerminalKeys) {
  // QuickEdit changes only with ENABLE_EXTENDED_FLAGS in the same word.
  DWORD mode = (own | ENABLE_EXTENDED_FLAGS) &
               ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                   ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT |
                                   ENABLE_QUICK_EDIT_MODE | ENABLE_VIRTUAL_TERMINAL_INPUT);
  if (virtualTerminalKeys) mode |= ENABLE_VIRTUAL_TERMINAL_INPUT;
  return mode;
}

RunModes applyRunModes(const ConsoleCalls& calls, const OwnConsoleModes& own) {
  if (!own.outputSaved && !own.inputSaved) return RunModes::noConsole;
  if (own.outputSaved) {
    // A console that takes the word but drops the flag interprets no sequence either.
    DWORD taken = 0;
    // This runs before the code page and the input mode are touched, so on refusal the output word
    // is all there is to put back.
    if (!calls.setMode(own.output, runOutputMode(own.outputMode)) ||
        !calls.getMode(own.output, &taken) || !(taken & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      calls.setMode(own.output, own.outputMode);
      return RunModes::noVirtualTerminal;
    }
    calls.setOutputCodePage(CP_UTF8);
  }
  // An input that refuses the word with virtual-terminal keys gets it again without them; the
  // result is applied even if that fails too.
  if (own.inputSaved && !calls.setMode(own.input, runInputMode(own.inputMode, true)))
    calls.setMode(own.input, runInputMode(own.inputMode, false));
  return RunModes::applied;
}

void putBackConsoleModes(const ConsoleCalls& calls, const OwnConsoleModes& own) {
  // The word read at the start tells QuickEdit and insert mode as they were; they are set
  // back only with ENABLE_EXTENDED_FLAGS.
  if (own.inputSaved) calls.setMode(own.input, own.inputMode | ENABLE_EXTENDED_FLAGS);
  if (own.outputSaved) {
    calls.setMode(own.output, own.outputMode);
    calls.setOutputCodePage(own.outputCodePage);
  }
}

WindowSize windowSize(const CONSOLE_SCREEN_BUFFER_INFO& info) {
  // The window's edges are inclusive, hence the 1: Left 0 and Right 79 make 80 columns.
  return {info.srWindow.Right - info.srWindow.Left + 1,
          info.srWindow.Bottom - info.srWindow.Top + 1};
}

WindowCursor cursorInWindow(const CONSOLE_SCREEN_BUFFER_INFO& info) {
  const WindowSize size = windowSize(info);
  const int row = info.dwCursorPosition.Y - info.srWindow.Top + 1;
  const int column = info.dwCursorPosition.X - info.srWindow.Left + 1;
  WindowCursor cursor;
  // The inner max keeps the upper bound from falling below 1, since std::clamp is undefined when
  // its bounds are reversed.
  cursor.row = std::clamp(row, 1, std::max(size.height, 1));
  cursor.column = std::clamp(column, 1, std::max(size.width, 1));
  cursor.outsideWindow = cursor.row != row || cursor.column != column;
  return cursor;
}

SMALL_RECT windowOverCursor(const CONSOLE_SCREEN_BUFFER_INFO& info) {
  const WindowCursor cursor = cursorInWindow(info);
  const WindowSize size = windowSize(info);
  // With window rows 100 to 129 and the cursor at 140, the row is clamped from 41 to 30, so top is
  // 140 - 29 = 111 and the bottom 140. A cursor already inside gives back the present window.
  const int top = info.dwCursorPosition.Y - (cursor.row - 1);
  const int left = info.dwCursorPosition.X - (cursor.column - 1);
  SMALL_RECT window{};
  window.Top = static_cast<SHORT>(top);
  window.Bottom = static_cast<SHORT>(top + size.height - 1);
  window.Left = static_cast<SHORT>(left);
  window.Right = static_cast<SHORT>(left + size.width - 1);
  return window;
}

}  // namespace paginum
