#pragma once

#include <string>

#include "services/runtime/pseudo_random.h"
#include "services/screen/printing.h"
#include "services/screen/refresh.h"
#include "services/screen/text_screen.h"

namespace paginum {

// A fresh, taken-over 80x25 screen with a cleared display and the generator at its start.
inline void startMeasuringScreen() {
  TerminalStart start;
  start.width = 80;
  start.height = 25;
  start.cursorRow = 1;
  start.cursorColumn = 1;
  startScreen(start);
  textScreen.takenOver = true;
  textScreen.pendingScroll = false;
  seed = 0x050000;
  clearScreen();
}

inline std::string cellText(int row, int fromColumn, int toColumn) {
  std::string text;
  for (int column = fromColumn; column <= toColumn; ++column)
    text += static_cast<char>(textScreen.cell(row, column).code);
  return text;
}

inline std::string rowText(int row) {
  return cellText(row, 1, textScreen.width);
}

// The foreground colour of a cell; background in the upper nibble, as in the attribute.
inline int attributeAt(int row, int column) {
  return textScreen.cell(row, column).attribute;
}

}  // namespace paginum
