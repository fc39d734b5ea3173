#include "services/screen/display.h"

namespace paginum {

// STUB: the display layer is still to be written.
Display display;

std::string renderChanges(Display&, TextScreen&) { return {}; }
void refreshDisplay() {}
void refreshIfDue() {}
void writeConsoleText(std::string_view) {}

}  // namespace paginum
