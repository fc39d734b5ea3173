#include "services/screen/refresh.h"

#include <algorithm>

#include "services/runtime/host_waits.h"
#include "services/runtime/terminal.h"
#include "services/screen/redirected_output.h"
#include "services/screen/text_screen.h"

namespace paginum {

Display display;

namespace {

long long lastRefresh = 0;
constexpr long long refreshIntervalNs = 33'000'000;

long long nanosecondsSinceRefresh() {
  return coarseMonotonicNanoseconds() - lastRefresh;
}

int disturbancesSeen = 0;

bool disturbanceWaiting() {
  return terminalDisturbances() != disturbancesSeen;
}

// After a stop or a change of size the terminal shows whatever it likes: start again from
// nothing at its present size.
void noticeDisturbance() {
  if (!disturbanceWaiting()) return;
  disturbancesSeen = terminalDisturbances();
  int width = display.shownWidth, height = display.shownHeight;
  readTerminalSize(width, height);
  forgetDisplay(display, width, height);
}

// The terminal is written only while it is the run's. In the background it is the shell's, with
// the shell's lines, cursor and modes: the picture waits there, and the return to the
// foreground (a disturbance) paints it whole.
bool terminalIsTheRuns() {
  if (!display.present) return false;
  noticeSilentChanges();
  return terminalInForeground();
}

// Tells the terminal layer where an end by a signal leaves the cursor.
void updateSignalParking(const Display& d) {
  const int below = rowBelowPicture(d);
  parkCursorOnSignal(std::min(below, d.shownHeight), below > d.shownHeight);
}

}  // namespace

void parkBelowPicture() {
  if (!textScreen.takenOver) return;
  refreshDisplay();
  locate(std::min(rowBelowPicture(display), textScreen.height), 1);
}

void startScreen(const TerminalStart& told) {
  adoptScreen(told);
  leaveStreamMode();
  display = displayAtStart(told, textScreen);
  disturbancesSeen = terminalDisturbances();
}

std::string consoleOutput(std::string_view text) {
  // The console writes into the very cells the program drew: the screen follows it, so that
  // no later refresh paints the program's picture back over the text.
  noticeDisturbance();
  std::string out = renderChanges(display, textScreen);
  ConsoleTrail trail;
  out += consoleTextBytes(display, text, &trail);
  for (const ConsoleStep& step : trail.steps) {
    if (step.scroll) {
      followConsoleScroll(step.row);
    } else {
      followConsoleCell(step.row, step.column, step.code);
    }
  }
  for (; trail.wraps > 0; --trail.wraps) followLineEnd();
  return out;
}

void restoreScreen() {
  if (!textScreen.takenOver) return;
  noticeDisturbance();
  const std::string bytes = restoreBytes(display, textScreen);
  if (terminalIsTheRuns()) writeTerminal(bytes);
}

void refreshDisplay() {
  lastRefresh = coarseMonotonicNanoseconds();
  const bool written = terminalIsTheRuns();
  if (display.present && !written) return;  // the changes wait for the foreground
  noticeDisturbance();
  const std::string bytes = renderChanges(display, textScreen);
  if (written && !bytes.empty()) writeTerminal(bytes);
  if (textScreen.takenOver) updateSignalParking(display);
}

void refreshIfDue() {
  if (!screenChangedSince(display, textScreen) && !disturbanceWaiting()) return;
  if (nanosecondsSinceRefresh() >= refreshIntervalNs) refreshDisplay();
}

void showWhileWaiting(int fd) {
  if (inputArrives(fd, 0)) return;  // the read will not wait
  // Input that comes within the refresh interval is taken first: however finely the input is
  // cut, the terminal is written about 30 times a second at most.
  const long long left = refreshIntervalNs - nanosecondsSinceRefresh();
  if (left > 0 && !disturbanceWaiting() && inputArrives(fd, static_cast<int>(left / 1'000'000) + 1))
    return;
  // Redirected output gets what has been printed too, and a reader that has gone is met now;
  // the wait paints what the picture owes before it waits.
  flushStream();
  waitForInput(fd, refreshDisplay);
}

void writeConsoleText(std::string_view text) {
  const std::string bytes = consoleOutput(text);
  if (terminalIsTheRuns()) {
    writeTerminal(bytes);
  } else if (display.present) {
    // A report or a prompt from the background is not lost: it goes out as a background job's
    // plain line, at the shell's cursor; the picture with it waits for the foreground.
    writeTerminal(text);
  }
  updateSignalParking(display);
}

}  // namespace paginum
