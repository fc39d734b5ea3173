#include "services/screen/terminal.h"

namespace paginum {

// STUB: terminal modes, signals and the keyboard.
void takeOverTerminal() {}
void restoreTerminal() {}
void readOneKeystroke() {}
void discardTypeahead() {}

}  // namespace paginum
