#pragma once

// Every control sequence the program sends to the terminal or reads back from it, in one
// place. The program speaks the xterm-compatible subset that tmux, GNU screen and xterm share.

#include <string>

namespace paginum::escape {

inline constexpr char controlSequenceIntroducer[] = "\x1b[";  // CSI: parameters follow
inline constexpr char hideCursor[] = "\x1b[?25l";             // DECTCEM off
inline constexpr char showCursor[] = "\x1b[?25h";             // DECTCEM on
inline constexpr char saveCursor[] =
    "\x1b"
    "7";  // DECSC: position and colours
inline constexpr char restoreCursor[] =
    "\x1b"
    "8";                                           // DECRC
inline constexpr char resetMargins[] = "\x1b[r";   // DECSTBM, whole screen; homes
inline constexpr char resetColours[] = "\x1b[0m";  // SGR 0: the terminal's own
// Cursor position report (DSR 6), then primary device attributes (DA) as a fence: every
// terminal answers the second, so its reply ends the wait for the first.
inline constexpr char queryCursorPosition[] = "\x1b[6n\x1b[c";
// Put back whatever the run may have left set, without touching any cell: margins (their reset
// homes the cursor, so it is saved and restored around it), colours, the visible cursor.
inline constexpr char emergencyRestore[] =
    "\x1b"
    "7\x1b[r\x1b"
    "8\x1b[0m\x1b[?25h";

// Final bytes of the sequences built with parameters.
inline constexpr char cursorPositionFinal = 'H';  // CUP row;column
inline constexpr char setMarginsFinal = 'r';      // DECSTBM top;bottom
inline constexpr char selectGraphicsFinal = 'm';  // SGR

// CSI first;second final, the form of the sequences with two numbers below.
inline void appendTwoNumbers(std::string& out, int first, int second, char final) {
  out += controlSequenceIntroducer;
  out += std::to_string(first);
  out += ';';
  out += std::to_string(second);
  out += final;
}

// CUP: the cursor to row;column, both from 1.
inline void appendCursorPosition(std::string& out, int row, int column) {
  appendTwoNumbers(out, row, column, cursorPositionFinal);
}

// DECSTBM: scrolling confined to rows top..bottom; the cursor goes home.
inline void appendMargins(std::string& out, int top, int bottom) {
  appendTwoNumbers(out, top, bottom, setMarginsFinal);
}

// SGR from 0, so that no state of the terminal's own (bold, underline) stays, then the ANSI
// colours 0..7: the foreground as 30-37, or 90-97 when bright, the background as 40-47, and 5
// for blink.
inline void appendColours(std::string& out, int foreground, bool bright, int background,
                          bool blink) {
  out += controlSequenceIntroducer;
  out += "0;";
  out += std::to_string((bright ? 90 : 30) + foreground);
  out += ';';
  out += std::to_string(40 + background);
  if (blink) out += ";5";
  out += selectGraphicsFinal;
}

}  // namespace paginum::escape
