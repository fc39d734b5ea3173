#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "services/runtime/escape_sequences.h"
#include "services/runtime/host_output.h"
#include "services/runtime/terminal.h"

namespace paginum {

namespace {

// The terminal's own settings, saved at take-over, and the run's settings.
termios ownModes;
termios runModes;
int modesFd = -1;
volatile sig_atomic_t ownModesSaved = 0;
volatile sig_atomic_t runModesApplied = 0;
// From take-over to the end of the run: a continued process takes the run's modes again.
volatile sig_atomic_t runModesWanted = 0;

// Whether the run keeps the terminal's cursor hidden: a continued process hides it again.
volatile sig_atomic_t cursorHiddenForRun = 0;

// A key's later bytes arrive within this time of its first.
constexpr int keyByteGapMs = 50;

// Changing the modes from a background process group would stop it with SIGTTOU, and the
// shell owns the terminal then.
bool inForeground() {
  return modesFd >= 0 && tcgetpgrp(modesFd) == getpgrp();
}

void writeSequence(std::string_view bytes) {
  writeAll(modesFd, bytes);
}

void applyRunModes() {
  if (!ownModesSaved || !inForeground()) return;
  if (tcsetattr(modesFd, TCSANOW, &runModes) == 0) runModesApplied = 1;
}

void putBackOwnModes() {
  if (!runModesApplied) return;
  runModesApplied = 0;
  if (inForeground()) tcsetattr(modesFd, TCSANOW, &ownModes);
}

// Lets the signal take its default action now (end or stop the process), from inside its own
// handler, where it is blocked.
void takeDefaultAction(int signalNumber) {
  signal(signalNumber, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signalNumber);
}

void onTerminatingSignal(int signalNumber) {
  emergencyRestoreTerminal();
  takeDefaultAction(signalNumber);
}

void installHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int blocked : {SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT})
    sigaddset(&action.sa_mask, blocked);
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

void retakeTerminal() {
  if (!runModesWanted) return;
  applyRunModes();
  if (runModesApplied && cursorHiddenForRun) writeSequence(escape::hideCursor);
}

void onContinueSignal(int) {
  const int savedErrno = errno;
  retakeTerminal();
  errno = savedErrno;
}

void onStopSignal(int) {
  const int savedErrno = errno;
  emergencyRestoreTerminal();
  takeDefaultAction(SIGTSTP);
  // Continued, or never stopped: the system drops the stop of an orphaned process group.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  sigprocmask(SIG_BLOCK, &only, nullptr);
  installHandler(SIGTSTP, onStopSignal);
  retakeTerminal();
  errno = savedErrno;
}

// Installs the handler unless the signal was ignored when the program started (nohup, a
// shell without job control): the run keeps that choice.
void catchUnlessIgnored(int signalNumber, void (*handler)(int)) {
  struct sigaction found {};
  sigaction(signalNumber, nullptr, &found);
  if (found.sa_handler != SIG_IGN) installHandler(signalNumber, handler);
}

// One byte, waiting at most timeoutMs (forever when negative); false when none came.
bool readKeyByte(int fd, unsigned char& byte, int timeoutMs) {
  for (;;) {
    if (timeoutMs >= 0) {
      pollfd ready{fd, POLLIN, 0};
      const int count = poll(&ready, 1, timeoutMs);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
    }
    const ssize_t got = read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 1;
  }
}

void readUtf8Continuation(int fd, unsigned char lead) {
  const int following = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  unsigned char byte;
  for (int k = 0; k < following; ++k)
    if (!readKeyByte(fd, byte, keyByteGapMs)) return;
}

// The rest of a key that began with ESC: a CSI or SS3 sequence (arrows, function keys), an
// Alt+key, or nothing for the Escape key itself.
void readEscapeRest(int fd, int depth) {
  unsigned char byte;
  if (!readKeyByte(fd, byte, keyByteGapMs)) return;
  if (byte == '[') {
    // Parameters and intermediates until the final byte 0x40-0x7E.
    for (int k = 0; k < 32; ++k) {
      if (!readKeyByte(fd, byte, keyByteGapMs)) return;
      if (byte >= 0x40 && byte <= 0x7E) return;
    }
  } else if (byte == 'O') {
    readKeyByte(fd, byte, keyByteGapMs);
  } else if (byte == 0x1B && depth == 0) {
    readEscapeRest(fd, 1);  // Alt with an arrow or a function key
  } else if (byte >= 0xC0 && byte <= 0xF7) {
    readUtf8Continuation(fd, byte);
  }
}

}  // namespace

void takeOverTerminal() {
  // The interrupt key does nothing for the whole run, and a closed pipe on standard output
  // makes writes fail instead of ending the program.
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  modesFd = terminalFd();
  if (modesFd >= 0 && tcgetattr(modesFd, &ownModes) == 0) {
    runModes = ownModes;
    // No signal keys, echo or line editing; Ctrl-S and Ctrl-Q are plain keys, and no input
    // byte is translated.
    runModes.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
    runModes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | BRKINT);
    runModes.c_cc[VMIN] = 1;
    runModes.c_cc[VTIME] = 0;
    ownModesSaved = 1;
  }
  runModesWanted = 1;
  for (int signalNumber : {SIGTERM, SIGHUP, SIGQUIT})
    catchUnlessIgnored(signalNumber, onTerminatingSignal);
  catchUnlessIgnored(SIGTSTP, onStopSignal);
  installHandler(SIGCONT, onContinueSignal);
  // TCSANOW keeps typed-ahead keys queued for the shell.
  applyRunModes();
}

void keepCursorHidden(bool hidden) {
  cursorHiddenForRun = hidden ? 1 : 0;
}

void restoreTerminal() {
  runModesWanted = 0;
  putBackOwnModes();
}

void emergencyRestoreTerminal() {
  const bool foreground = inForeground();
  putBackOwnModes();
  if (foreground) writeSequence(escape::emergencyRestore);
}

void discardTypeahead() {
  const int fd = terminalFd();
  if (fd >= 0) tcflush(fd, TCIFLUSH);
}

void readOneKeystroke() {
  const int fd = terminalFd();
  if (fd < 0) return;
  tcflush(fd, TCIFLUSH);
  unsigned char first;
  if (!readKeyByte(fd, first, -1)) return;
  if (first == 0x1B) {
    readEscapeRest(fd, 0);
  } else if (first >= 0xC0 && first <= 0xF7) {
    readUtf8Continuation(fd, first);
  }
  // Whatever the key sent beyond what was recognised is not left for the shell.
  unsigned char rest;
  while (readKeyByte(fd, rest, keyByteGapMs / 2)) {
  }
  tcflush(fd, TCIFLUSH);
}

}  // namespace paginum
