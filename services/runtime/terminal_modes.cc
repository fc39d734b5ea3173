#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#if !PAGINUM_HAVE_PPOLL
#include <sys/select.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "services/runtime/descriptor_poll.h"
#include "services/runtime/escape_sequences.h"
#include "services/runtime/host_output.h"
#include "services/runtime/signals_posix.h"
#include "services/runtime/terminal.h"
#include "services/runtime/terminal_answer.h"
#include "services/runtime/terminal_end.h"
#include "services/runtime/terminal_modes_posix.h"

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

// Counts stops, continues and size changes: the terminal may then show anything at all.
volatile sig_atomic_t disturbances = 0;

// Signals whose default action ends the process: the terminal is restored first, then the
// signal takes its course. The faults (faultSignals) run on a stack of their own, in every
// thread, so that even a stack overflow gets the terminal back.
constexpr int endingSignals[] = {
    SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
    SIGPROF,   SIGXCPU, SIGXFSZ, SIGIO,   SIGSYS,  SIGTRAP,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
alignas(16) char faultStack[threadFaultStackSize];

// Set by the first thread that ends the process by a signal: any other thread that meets an
// ending signal meanwhile waits for the end instead of restoring the terminal a second time.
std::atomic<bool> endingBySignal{false};
static_assert(std::atomic<bool>::is_always_lock_free,
              "the handlers may only touch lock-free atomics");

// How often a wait away from the terminal looks whether the terminal is the run's again.
constexpr long foregroundLookNs = 100'000'000;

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
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signalNumber);
}

void onTerminatingSignal(int signalNumber) {
  endBySignal(signalNumber);
}

// Every other signal waits while a handler runs, so that two restores never interleave. A
// fault's handler runs on the thread's fault stack where it has one (SA_ONSTACK asks for no
// more), on its own stack where not. The action the signal had before is put in `before`.
void installHandler(int signalNumber, void (*handler)(int), int extraFlags = 0,
                    struct sigaction* before = nullptr) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART | extraFlags;
  sigaction(signalNumber, &action, before);
}

// Waits for input on the handle, or until the timeout (nullptr: none) has passed (0), with the
// signal mask `during` in place while it waits alone.
int waitWithSignalMask(int fd, const timespec* timeout, const sigset_t& during) {
#if PAGINUM_HAVE_PPOLL
  pollfd input{fd, POLLIN, 0};
  return ppoll(&input, 1, timeout, &during);
#else
  if (fd >= FD_SETSIZE) {
    errno = EBADF;
    return -1;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  return pselect(fd + 1, &readable, nullptr, nullptr, timeout, &during);
#endif
}

// The modes only: the picture (with its hidden cursor) is painted again by the next refresh,
// which the disturbance asks for; a handler writing here could land inside a frame.
void retakeTerminal() {
  const TerminalChange change;
  if (runModesWanted) applyRunModes();
}

void onContinueSignal(int) {
  const int savedErrno = errno;
  disturbances = disturbances + 1;
  retakeTerminal();
  errno = savedErrno;
}

void onWindowChange(int) {
  disturbances = disturbances + 1;
}

void onStopSignal(int) {
  const int savedErrno = errno;
  if (endingBySignal.load()) waitForTheEnd();
  emergencyRestoreTerminal();
  takeDefaultAction(SIGTSTP);
  // Continued, or never stopped: the system drops the stop of an orphaned process group.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &only, nullptr);
  installHandler(SIGTSTP, onStopSignal);
  disturbances = disturbances + 1;
  retakeTerminal();
  errno = savedErrno;
}

// Installs the handler unless the signal was ignored when the program started (nohup, a
// shell without job control): the run keeps that choice. One call learns the action before and
// sets the new one, and a second puts an ignored signal's back; the signals are held by then
// (HoldEverySignal), and one that came meanwhile is dropped when it is ignored again.
void catchUnlessIgnored(int signalNumber, void (*handler)(int), int extraFlags = 0) {
  struct sigaction before {};
  installHandler(signalNumber, handler, extraFlags, &before);
  if (before.sa_handler == SIG_IGN) sigaction(signalNumber, &before, nullptr);
}

// While it lives, every signal waits: none meets a handler half set.
class HoldEverySignal {
 public:
  HoldEverySignal() {
    sigset_t every;
    sigfillset(&every);
    pthread_sigmask(SIG_BLOCK, &every, &outside);
  }
  ~HoldEverySignal() { pthread_sigmask(SIG_SETMASK, &outside, nullptr); }
  HoldEverySignal(const HoldEverySignal&) = delete;
  HoldEverySignal& operator=(const HoldEverySignal&) = delete;

 private:
  sigset_t outside;
};

void catchEndingSignals() {
  for (int signalNumber : endingSignals) catchUnlessIgnored(signalNumber, onTerminatingSignal);
#if PAGINUM_HAVE_REALTIME_SIGNALS
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber)
    catchUnlessIgnored(signalNumber, onTerminatingSignal);
#endif
  stack_t alternate{};
  alternate.ss_sp = faultStack;
  alternate.ss_size = sizeof faultStack;
  sigaltstack(&alternate, nullptr);
  for (int signalNumber : faultSignals)
    catchUnlessIgnored(signalNumber, onTerminatingSignal, SA_ONSTACK);
}

// One byte, waiting at most timeoutMs (forever when negative), added to `read`; false when
// none came.
bool readKeyByte(int fd, std::string& read, int timeoutMs) {
  for (;;) {
    if (timeoutMs >= 0 && pollReady(fd, POLLIN, timeoutMs) <= 0) return false;
    char byte;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return false;
    read += byte;
    return true;
  }
}

void readUtf8Continuation(int fd, unsigned char lead, std::string& read) {
  const int following = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  for (int k = 0; k < following; ++k)
    if (!readKeyByte(fd, read, keyByteGapMs)) return;
}

// The rest of a key that began with ESC: a CSI or SS3 sequence (arrows, function keys), an
// Alt+key, or nothing for the Escape key itself.
void readEscapeRest(int fd, int depth, std::string& read) {
  if (!readKeyByte(fd, read, keyByteGapMs)) return;
  const auto byte = static_cast<unsigned char>(read.back());
  if (byte == '[') {
    // Parameters and intermediates until the final byte 0x40-0x7E.
    for (int k = 0; k < 32; ++k) {
      if (!readKeyByte(fd, read, keyByteGapMs)) return;
      if (read.back() >= 0x40 && read.back() <= 0x7E) return;
    }
  } else if (byte == 'O') {
    readKeyByte(fd, read, keyByteGapMs);
  } else if (byte == 0x1B && depth == 0) {
    readEscapeRest(fd, 1, read);  // Alt with an arrow or a function key
  } else if (byte >= 0xC0 && byte <= 0xF7) {
    readUtf8Continuation(fd, byte, read);
  }
}

// One keystroke (a whole escape sequence or UTF-8 character), and whatever follows it at once:
// what the key sent beyond what was recognised is not left for the shell.
std::string readKeystroke(int fd) {
  std::string read;
  if (!readKeyByte(fd, read, -1)) return read;
  const auto first = static_cast<unsigned char>(read[0]);
  if (first == 0x1B) {
    readEscapeRest(fd, 0, read);
  } else if (first >= 0xC0 && first <= 0xF7) {
    readUtf8Continuation(fd, first, read);
  }
  while (readKeyByte(fd, read, keyByteGapMs / 2)) {
  }
  return read;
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
    makeRunModes(runModes);
    ownModesSaved = 1;
  }
  runModesWanted = 1;
  {
    const HoldEverySignal held;
    catchEndingSignals();
    catchUnlessIgnored(SIGTSTP, onStopSignal);
    installHandler(SIGCONT, onContinueSignal);
    installHandler(SIGWINCH, onWindowChange);
  }
  // TCSANOW keeps typed-ahead keys queued for the shell.
  applyRunModes();
}

int terminalDisturbances() {
  return disturbances;
}

void noticeSilentChanges() {
  if (!runModesWanted || runModesApplied || !ownModesSaved || !inForeground()) return;
  // An end from another thread that has put the modes back meanwhile must not see them taken
  // again.
  const TerminalChange change;
  if (!runModesWanted) return;
  applyRunModes();
  if (runModesApplied) disturbances = disturbances + 1;
}

void catchFault(int signalNumber, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(signalNumber, &action, nullptr);
}

void waitForTheEnd() {
  for (;;) pause();
}

void endBySignal(int signalNumber) {
  if (endingBySignal.exchange(true)) waitForTheEnd();
  // The frame another thread is writing is finished first, and nothing is written, nor the
  // run's modes taken again, after the restore; a terminal that holds that write gets its
  // modes back all the same.
  const bool held = holdTerminalWrites(endWaitsForWriteMs);
  runModesWanted = 0;
  if (held) {
    emergencyRestoreTerminal();
  } else {
    putBackOwnModes();
  }
  takeDefaultAction(signalNumber);
  _exit(128 + signalNumber);  // only if the default action did not end the process
}

static_assert(sizeof(sigset_t) <= heldSignalsRoom, "the mask before must fit its room");

SignalsLeftToMainThread::SignalsLeftToMainThread() {
  sigset_t held, outside;
  sigfillset(&held);
  for (int signalNumber : faultSignals) sigdelset(&held, signalNumber);
  pthread_sigmask(SIG_BLOCK, &held, &outside);
  std::memcpy(before, &outside, sizeof outside);
}

SignalsLeftToMainThread::~SignalsLeftToMainThread() {
  sigset_t outside;
  std::memcpy(&outside, before, sizeof outside);
  pthread_sigmask(SIG_SETMASK, &outside, nullptr);
}

ThreadFaultStack::ThreadFaultStack(char* stackMemory) : memory(stackMemory) {
  if (!memory) return;  // the handler then runs on the thread's own stack
  stack_t alternate{};
  alternate.ss_sp = memory;
  alternate.ss_size = threadFaultStackSize;
  if (sigaltstack(&alternate, nullptr) != 0) memory = nullptr;
}

ThreadFaultStack::~ThreadFaultStack() {
  if (!memory) return;
  stack_t none{};
  none.ss_flags = SS_DISABLE;
  sigaltstack(&none, nullptr);
}

void waitForInput(int fd, void (*onDisturbance)()) {
  // The signals that count disturbances are held back between the test of the count and
  // the wait, and let through only inside it: none is missed, and none waits for input.
  sigset_t held, outside;
  sigemptyset(&held);
  for (int signalNumber : {SIGWINCH, SIGCONT, SIGTSTP}) sigaddset(&held, signalNumber);
  pthread_sigmask(SIG_BLOCK, &held, &outside);
  // A disturbance may have come before the wait and not yet been painted (the continue after a
  // stop in the flush before a key prompt): onDisturbance, which paints only what the picture
  // owes, runs once first.
  int seen = disturbances;
  for (bool first = true;; first = false) {
    noticeSilentChanges();
    if (first || disturbances != seen) {
      seen = disturbances;
      pthread_sigmask(SIG_SETMASK, &outside, nullptr);
      onDisturbance();
      pthread_sigmask(SIG_BLOCK, &held, nullptr);
      continue;
    }
    // Away from the terminal, the wait looks now and then whether it has come back (no
    // signal says so); in the foreground only input or a signal ends it.
    const bool awaitingTerminal = runModesWanted && ownModesSaved && !runModesApplied;
    const timespec lookAgain{0, foregroundLookNs};
    const int ready = waitWithSignalMask(fd, awaitingTerminal ? &lookAgain : nullptr, outside);
    if ((ready < 0 && errno == EINTR) || ready == 0) continue;
    break;
  }
  pthread_sigmask(SIG_SETMASK, &outside, nullptr);
}

void restoreTerminal() {
  forgetParking();
  runModesWanted = 0;
  settleCursorAnswer();
  putBackOwnModes();
}

void emergencyRestoreTerminal() {
  const bool foreground = inForeground();
  putBackOwnModes();
  if (!foreground) return;
  writeEndingBytes(writeSequence);
}

void discardTypeahead() {
  const int fd = terminalFd();
  if (fd >= 0) tcflush(fd, TCIFLUSH);
}

void readOneKeystroke(void (*onDisturbance)()) {
  const int fd = terminalFd();
  if (fd < 0) return;
  tcflush(fd, TCIFLUSH);
  for (;;) {
    waitForInput(fd, onDisturbance);
    const std::string keystroke = readKeystroke(fd);
    // The terminal's late answer to the start's query is no key: the prompt waits on.
    if (!escape::isCursorQueryAnswer(keystroke)) break;
    cursorAnswerTaken();
  }
  tcflush(fd, TCIFLUSH);
}

}  // namespace paginum
