/*
 * Sends text and line ends to the screen model or the redirected stream, whichever is in use at
 * each call; new lines are decided from that target's column, but against the screen's width in
 * both modes.
 */
#include "services/screen/printing.h"

#include <algorithm>

#include "services/runtime/run_time_error.h"
#include "services/screen/redirected_output.h"
#include "services/screen/text_screen.h"

namespace paginum {

namespace {

void writeText(std::string_view text) {
  if (text.empty()) return;
  if (inStreamMode()) {
    streamText(text);
  } else {
    writeScreenText(text);
  }
}

void lineEnd() {
  if (inStreamMode()) {
    streamLineEnd();
  } else {
    endScreenLine();
  }
}

// A stream has no width: its column runs past the screen's.
int currentColumn() {
  return inStreamMode() ? streamColumn() : textScreen.cursorColumn;
}

void writeBlanks(int count) {
  static const std::string blanks(256, ' ');
  while (count > 0) {
    const int part = std::min(count, 256);
    writeText(std::string_view(blanks).substr(0, part));
    count -= part;
  }
}

}  // namespace

void tabTo(int column) {
  const int width = textScreen.width;
  int n = std::max(column, 0);
  // At width 80, column 80 stays, 81 becomes 1, and 160 becomes 0, which the next line turns into
  // 1.
  if (n > width) n %= width;
  const int target = n == 0 ? 1 : n;
  if (currentColumn() > target) {
    lineEnd();
    writeBlanks(target - 1);
  } else {
    writeBlanks(target - currentColumn());
  }
}

void printItem(std::string_view text) {
  const long long used = currentColumn() - 1;
  // With 74 of 80 columns used, six characters fit and seven start a new line; at column 1 even
  // longer text stays put. A stream column past the width makes the room negative, so the
  // comparison must be signed.
  if (!text.empty() && used != 0 && static_cast<long long>(text.size()) > textScreen.width - used)
    lineEnd();
  writeText(text);
}

void printLine(std::string_view text) {
  printItem(text);
  lineEnd();
}

std::string charText(int code) {
  if (code < 0 || code > 255) raiseError(ErrorNumber::illegalFunctionCall);
  return std::string(1, static_cast<char>(code));
}

}  // namespace paginum
