#include "services/screen/terminal.h"

namespace paginum {

// STUB: opening the terminal, its size and cursor, writing to it.
int terminalFd() { return -1; }
TerminalStart readTerminalStart() { return {}; }
void writeTerminal(std::string_view) {}
bool isConsole(int) { return false; }

}  // namespace paginum
