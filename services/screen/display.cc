#include "services/screen/display.h"

#include <unistd.h>

namespace paginum {

// STUB: the display layer is still to be written.
Display display;

void startDisplay(const TerminalStart&) {}
void restoreDisplayCursor() {}

std::string renderChanges(Display&, TextScreen&) {
  return {};
}
void refreshDisplay() {}
void refreshIfDue() {}
void writeConsoleText(std::string_view text) {
  [[maybe_unused]] ssize_t ignored = write(1, text.data(), text.size());
}

}  // namespace paginum
