#include "services/files/console_line_windows.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace paginum {

namespace {

// As much of a line as one read takes from the console: the console's own line buffer holds
// no more. A Backspace at the start of a later piece of a longer line erases nothing.
constexpr std::size_t linePieceSize = 32 * 1024;

// The edited piece of the console's line not yet handed out: the process has one console.
std::vector<char> piece;
std::size_t pieceNext = 0;

bool continuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::size_t applyBackspaces(char* line, std::size_t length, bool utf8) {
  constexpr char backspace = 0x08;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (line[i] != backspace) {
      line[kept++] = line[i];
      continue;
    }
    if (kept == 0) continue;
    --kept;
    if (utf8)
      while (kept > 0 && continuationByte(line[kept])) --kept;
  }
  return kept;
}

ssize_t readEditedLine(int handle, void* bytes, std::size_t count,
                       ssize_t (*readPiece)(int handle, void* bytes, std::size_t count)) {
  if (pieceNext == piece.size()) {
    piece.resize(linePieceSize);
    const ssize_t got = readPiece(handle, piece.data(), piece.size());
    if (got <= 0) {
      piece.clear();
      pieceNext = 0;
      return got;
    }
    piece.resize(
        applyBackspaces(piece.data(), static_cast<std::size_t>(got), GetConsoleCP() == CP_UTF8));
    pieceNext = 0;
    // A line of nothing but Backspaces is no line yet: the console waits for the next one.
    if (piece.empty()) return readEditedLine(handle, bytes, count, readPiece);
  }
  const std::size_t handed = std::min(count, piece.size() - pieceNext);
  std::memcpy(bytes, piece.data() + pieceNext, handed);
  pieceNext += handed;
  return static_cast<ssize_t>(handed);
}

bool consoleLineUnhanded() {
  return pieceNext < piece.size();
}

}  // namespace paginum
