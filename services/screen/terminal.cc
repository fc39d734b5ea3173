#include "services/screen/terminal.h"

namespace paginum {

// STUB: the host terminal layer is still to be written.
int terminalFd() { return -1; }
TerminalStart readTerminalStart() { return {}; }
void writeTerminal(std::string_view) {}
bool isConsole(int) { return false; }
void takeOverTerminal() {}
void restoreTerminal() {}
void readOneKeystroke() {}
void discardTypeahead() {}

}  // namespace paginum
