#pragma once

// Every control sequence the program sends to the terminal or reads back from it, in one
// place. The program speaks the xterm-compatible subset that tmux, GNU screen and xterm share.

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

}  // namespace paginum::escape
