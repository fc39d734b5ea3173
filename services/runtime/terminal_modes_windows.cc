// The Windows console's modes for the run, its events (the interrupt keys, which do nothing,
// and closing the window, which ends the run), faults, its size watched for changes, and the
// keyboard.
#include <signal.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "services/runtime/console_modes_windows.h"
#include "services/runtime/console_windows.h"
#include "services/runtime/escape_sequences.h"
#include "services/runtime/host_output.h"
#include "services/runtime/run_time_error.h"
#include "services/runtime/terminal.h"
#include "services/runtime/terminal_end.h"

namespace paginum {

namespace {

// The console's own modes and output code page, saved at take-over; whether they are to be
// put back (set before the run's modes are applied, so that an event in the middle puts them
// back too), and whether the run's modes hold.
OwnConsoleModes ownModes;
std::atomic<bool> ownModesToPutBack{false};
std::atomic<bool> runModesApplied{false};

// Counts the changes of the console's size: what it showed before is then unknown.
std::atomic<int> disturbances{0};
int seenWidth = 0, seenHeight = 0;

// Set by the first thread that ends the run from an event or a fault: the console is
// restored once, and any other such thread waits for the end.
std::atomic<bool> endingByEvent{false};

// How often a wait looks whether the console's size has changed (it tells no one).
constexpr int sizeLookMs = 100;

// A key's later characters arrive within this time of its first.
constexpr int keyByteGapMs = 50;

// Ended by closing the window, by the user logging off or by a shutdown.
constexpr DWORD endedByConsoleStatus = STATUS_CONTROL_C_EXIT;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the event handlers may only touch lock-free atomics");

void writeSequence(std::string_view bytes) {
  writeTerminal(bytes);
}

void putBackOwnModes() {
  runModesApplied = false;
  if (ownModesToPutBack.exchange(false)) putBackConsoleModes(windowsConsoleCalls, ownModes);
}

// Ends the run from a thread other than the one that draws (the console's events, a fault):
// the console's writes are held first, then its own state is given back. A console whose
// write under way never finishes (a selection holds it) gets its modes back all the same.
void restoreFromAnotherThread() {
  if (holdTerminalWrites(endWaitsForWriteMs)) {
    emergencyRestoreTerminal();
  } else {
    putBackOwnModes();
  }
}

// The console calls this on a thread of its own. The interrupt keys do nothing for the whole
// run: Ctrl-C is a plain key while the run's input mode holds, and should it come as an event
// all the same (another program can send it), it is dropped with Ctrl-Break. Closing the
// window, logging off and shutting down end the run, with the console given back first.
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  if (endingByEvent.exchange(true)) waitForTheEnd();
  restoreFromAnotherThread();
  ExitProcess(endedByConsoleStatus);
}

// The filter that was there before the run's (the C runtime's, which turns faults into
// signals), to which a fault goes on.
LPTOP_LEVEL_EXCEPTION_FILTER previousFaultFilter = nullptr;

// Any thread's fault: the console first, then the handling the fault had before.
LONG WINAPI onFault(EXCEPTION_POINTERS* fault) {
  if (endingByEvent.exchange(true)) waitForTheEnd();
  restoreFromAnotherThread();
  return previousFaultFilter ? previousFaultFilter(fault) : EXCEPTION_CONTINUE_SEARCH;
}

void onAbort(int signalNumber) {
  endBySignal(signalNumber);
}

// Counts a change of the console's size since the last look.
void lookAtSize() {
  int width = 0, height = 0;
  if (!readTerminalSize(width, height)) return;
  if (width == seenWidth && height == seenHeight) return;
  const bool first = seenWidth == 0;
  seenWidth = width;
  seenHeight = height;
  if (!first) disturbances = disturbances + 1;
}

// Reads the waiting events; true when one of them was a key pressed.
bool readKeyPress(HANDLE input) {
  INPUT_RECORD records[64];
  DWORD got = 0;
  if (!ReadConsoleInputW(input, records, 64, &got)) return true;  // nothing more to wait for
  for (DWORD k = 0; k < got; ++k) {
    if (records[k].EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = records[k].Event.KeyEvent;
    if (key.bKeyDown && !isModifierOnly(key)) return true;
  }
  return false;
}

}  // namespace

void takeOverTerminal() {
  // The events and faults are caught before any mode changes, so that none ends the run
  // between the change and its undoing.
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  previousFaultFilter = SetUnhandledExceptionFilter(onFault);
  signal(SIGABRT, onAbort);
  ULONG guarantee = threadFaultStackSize;
  SetThreadStackGuarantee(&guarantee);
  // Only a run that draws on the console changes its modes and code page: with the output
  // redirected the console may serve another program of the same command line
  // (paginum BIG | more), whose modes are its own. Reading CON sets the input's modes itself.
  if (isConsole(STDOUT_FILENO)) {
    ownModes = saveConsoleModes(windowsConsoleCalls, consoleInput(), consoleOutput());
    ownModesToPutBack = true;
    // A console that would show the picture's escape sequences as text is refused before
    // anything is drawn, with the start-up's own report, and left as it was.
    const RunModes modes = applyRunModes(windowsConsoleCalls, ownModes);
    if (modes == RunModes::noVirtualTerminal) {
      ownModesToPutBack = false;
      raiseError(ErrorNumber::illegalFunctionCall);
    }
    runModesApplied = modes == RunModes::applied;
  }
  lookAtSize();
}

int terminalDisturbances() {
  return disturbances;
}

void noticeSilentChanges() {
  if (runModesApplied) lookAtSize();
}

void endBySignal(int signalNumber) {
  if (endingByEvent.exchange(true)) waitForTheEnd();
  restoreFromAnotherThread();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  std::_Exit(128 + signalNumber);  // only if the default action did not end the process
}

SignalsLeftToMainThread::SignalsLeftToMainThread() : before{} {}

SignalsLeftToMainThread::~SignalsLeftToMainThread() = default;

ThreadFaultStack::ThreadFaultStack(char*) : memory(nullptr) {
  ULONG guarantee = threadFaultStackSize;
  SetThreadStackGuarantee(&guarantee);
}

ThreadFaultStack::~ThreadFaultStack() = default;

namespace {

// Answers a disturbance (a change of size, the console back) that came since `seen`; true when
// one came.
bool answeredDisturbance(int& seen, void (*onDisturbance)()) {
  noticeSilentChanges();
  if (disturbances == seen) return false;
  seen = disturbances;
  onDisturbance();
  return true;
}

}  // namespace

void waitForInput(int fd, void (*onDisturbance)()) {
  const HANDLE handle = handleOf(fd);
  int seen = disturbances;
  onDisturbance();
  for (;;) {
    if (answeredDisturbance(seen, onDisturbance)) continue;
    // A handle that no look reaches is read with the picture painted and the size looked at
    // once: the read itself then waits.
    if (handle == INVALID_HANDLE_VALUE || lookForInput(handle, sizeLookMs) != InputLook::none)
      return;
  }
}

void restoreTerminal() {
  forgetParking();
  putBackOwnModes();
}

void waitForTheEnd() {
  for (;;) Sleep(INFINITE);
}

// The sequences go first, while the console still interprets them.
void emergencyRestoreTerminal() {
  if (runModesApplied) writeEndingBytes(writeSequence);
  putBackOwnModes();
}

void discardTypeahead() {
  const HANDLE input = consoleInput();
  if (input != INVALID_HANDLE_VALUE) FlushConsoleInputBuffer(input);
}

void readOneKeystroke(void (*onDisturbance)()) {
  const HANDLE input = consoleInput();
  if (input == INVALID_HANDLE_VALUE) return;
  FlushConsoleInputBuffer(input);
  int seen = disturbances;
  for (;;) {
    if (answeredDisturbance(seen, onDisturbance)) continue;
    const DWORD waited = WaitForSingleObject(input, sizeLookMs);
    if (waited == WAIT_TIMEOUT) continue;
    if (waited != WAIT_OBJECT_0 || readKeyPress(input)) break;
  }
  // The rest of a key that sends a sequence is not left for the shell.
  Sleep(keyByteGapMs);
  FlushConsoleInputBuffer(input);
}

}  // namespace paginum
