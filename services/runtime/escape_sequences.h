#pragma once

#include <cstddef>
#include <string_view>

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

// Writes the decimal digits of a value from 0 up at `out` and returns their end.
// Async-signal-safe, as everything below that writes into a caller's bytes.
inline char* writeDecimal(char* out, int value) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < 10);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// The room that writeCursorPosition needs at most.
inline constexpr std::size_t cursorPositionRoom = 2 + 10 + 1 + 10 + 1;

// Writes CUP to row;column at `out` and returns its end: a signal handler can place the
// cursor without allocating.
inline char* writeCursorPosition(char* out, int row, int column) {
  for (const char c : std::string_view(controlSequenceIntroducer)) *out++ = c;
  out = writeDecimal(out, row);
  *out++ = ';';
  out = writeDecimal(out, column);
  *out++ = cursorPositionFinal;
  return out;
}

// Where the cursor goes when a signal ends the run, packed into one number that a handler reads
// at once: column 1 of `row` (none where row is 0), and a line feed there when that row is the
// bottom one and holds the picture, to make room below it.
inline constexpr int packedParkingPlace(int row, bool lineFeed) {
  return row > 0 ? 2 * row + (lineFeed ? 1 : 0) : 0;
}

// The room that writeParkingMove needs at most.
inline constexpr std::size_t parkingMoveRoom = cursorPositionRoom + 2;

// Writes the move to a packed parking place at `out` and returns its end (`out` itself for
// none), without allocating.
inline char* writeParkingMove(char* out, int place) {
  if (place <= 0) return out;
  out = writeCursorPosition(out, place / 2, 1);
  if (place % 2) {
    *out++ = '\r';
    *out++ = '\n';
  }
  return out;
}

// The replies to queryCursorPosition. Each reader gives the length of the reply that starts
// at bytes[at], or 0 when none does (or it is not complete yet).

// The cursor position report: CSI row ; column R, each number of at most six digits.
inline std::size_t readPositionReply(std::string_view bytes, std::size_t at, int& row,
                                     int& column) {
  const std::size_t start = at;
  if (at >= bytes.size() || bytes.substr(at, 2) != controlSequenceIntroducer) return 0;
  at += 2;
  const auto readNumber = [&](int& value) {
    const std::size_t first = at;
    value = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && at - first < 6)
      value = value * 10 + (bytes[at++] - '0');
    return at > first;
  };
  if (!readNumber(row) || at >= bytes.size() || bytes[at] != ';') return 0;
  ++at;
  if (!readNumber(column) || at >= bytes.size() || bytes[at] != 'R') return 0;
  return at + 1 - start;
}

// The primary device attributes: CSI ? then digits and ";" up to c.
inline std::size_t readAttributesReply(std::string_view bytes, std::size_t at) {
  const std::size_t start = at;
  if (at >= bytes.size() || bytes.substr(at, 2) != controlSequenceIntroducer ||
      bytes.substr(at + 2, 1) != "?")
    return 0;
  at += 3;
  while (at < bytes.size() && ((bytes[at] >= '0' && bytes[at] <= '9') || bytes[at] == ';')) ++at;
  if (at >= bytes.size() || bytes[at] != 'c') return 0;
  return at + 1 - start;
}

// Whether the bytes are the terminal's answer to queryCursorPosition and nothing else: a
// position reply, when the terminal gives one, then the attributes reply. No key sends the
// second, so an answer that comes late is told apart from a keystroke.
inline bool isCursorQueryAnswer(std::string_view bytes) {
  int row = 0, column = 0;
  const std::size_t position = readPositionReply(bytes, 0, row, column);
  const std::size_t attributes = readAttributesReply(bytes, position);
  return attributes != 0 && position + attributes == bytes.size();
}

// CUP: the cursor to row;column, both from 1.
inline void appendCursorPosition(std::string& out, int row, int column) {
  char bytes[cursorPositionRoom];
  out.append(bytes, writeCursorPosition(bytes, row, column));
}

// DECSTBM: scrolling confined to rows top..bottom; the cursor goes home.
inline void appendMargins(std::string& out, int top, int bottom) {
  out += controlSequenceIntroducer;
  out += std::to_string(top);
  out += ';';
  out += std::to_string(bottom);
  out += setMarginsFinal;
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
