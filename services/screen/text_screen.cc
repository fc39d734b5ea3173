#include "services/screen/text_screen.h"

#include <unistd.h>

#include "services/runtime/run_time_error.h"

namespace paginum {

// STUB: only enough of the screen rules for the program to link and print plain lines.
TextScreen textScreen;

namespace {
void writeStandardOutput(std::string_view bytes) {
  [[maybe_unused]] ssize_t ignored = write(1, bytes.data(), bytes.size());
}
StreamSink streamSink = writeStandardOutput;
}  // namespace

void startScreen(const TerminalStart& start) {
  const int width = start.width, height = start.height;
  textScreen = TextScreen{};
  textScreen.width = width;
  textScreen.height = height;
  textScreen.cells.assign(width * height, ScreenCell{});
  textScreen.known.assign(width * height, false);
  textScreen.rowChanged.assign(height, false);
  textScreen.cursorRow = start.cursorRow;
  textScreen.cursorColumn = start.cursorColumn;
  textScreen.windowBottom = height - 1;
}

void clearScreen() {}
void setColour(int, int) {}
void locate(int row, int column) {
  if (row < 1 || row > textScreen.height || column < 1 || column > textScreen.width) raiseError(5);
  textScreen.cursorRow = row;
  textScreen.cursorColumn = column;
}
void tabTo(int) {}
void printText(std::string_view text, bool lineEnd) {
  streamSink(text);
  if (lineEnd) streamSink("\r\n");
}
std::string charText(int code) {
  if (code < 0 || code > 255) raiseError(5);
  return std::string(1, static_cast<char>(code));
}
void followLineEnd() {}
void restoreScreen() {}
void setStreamSink(StreamSink sink) { streamSink = sink ? sink : writeStandardOutput; }
void flushStream() {}

}  // namespace paginum
