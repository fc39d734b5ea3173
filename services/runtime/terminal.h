#pragma once

// The host terminal: /dev/tty (or the Windows console), its modes, its size and cursor,
// signals, and the keyboard. Everything here is thin; the rules of the screen live elsewhere
// and never touch a file descriptor themselves. Descriptors are the C library's on both hosts.

#include <cstddef>
#include <string_view>

namespace paginum {

struct TerminalStart {
  bool present = false;  // /dev/tty could be opened
  int width = 80;
  int height = 25;
  int cursorRow = 25;  // 1-based; the last row when the terminal did not answer
  int cursorColumn = 1;
};

// Puts the cursor the host reported (rows and columns from 1; 0 where it could not tell) inside
// the start's size: at the last row's start where the host could not tell.
inline void placeStartCursor(TerminalStart& start, int row, int column) {
  start.cursorRow = start.height;
  start.cursorColumn = 1;
  if (row < 1 || column < 1) return;
  start.cursorRow = row > start.height ? start.height : row;
  start.cursorColumn = column > start.width ? start.width : column;
}

// Sizes beyond this are taken for a broken answer rather than a terminal.
inline constexpr int largestTerminalSide = 1000;

// Opens /dev/tty (O_RDWR | O_NOCTTY | O_CLOEXEC) once; -1 when there is none.
int terminalFd();

// Asks the terminal where its cursor is (ESC[6n fenced by ESC[c) and goes on at once: the run
// looks up its file while the answer travels. Writes nothing that changes the screen. Asked
// only in the foreground, under the run's modes (takeOverTerminal), which read the answer
// unechoed as it comes.
void askTerminalStart();

// Size from TIOCGWINSZ and the cursor from the answer to askTerminalStart, waited for now
// (about half a second of waiting at most). Falls back to 80x25 with the cursor on the last
// row.
TerminalStart takeTerminalStart();

// The terminal's size now (TIOCGWINSZ), as small as it is told, 0x0 included; false when it
// tells none.
bool readTerminalSize(int& width, int& height);

// Writes all bytes to the terminal, retrying on EINTR and short writes; errors are ignored.
// Once the terminal's writes are held for the end, a caller waits here for the end instead.
void writeTerminal(std::string_view bytes);

// Every write to the terminal, and every change of its modes in ordinary code, goes under one
// hold (TerminalChange). An end from another thread
// (a fault, a signal; on Windows the console's events too) takes it for good before it
// restores the terminal: it waits for a write under way to finish (`waitMs` at most: a
// terminal that holds its writes must not hold the end), and every later write waits until
// the process has ended, so the restore's bytes never land inside a frame's. A write of the
// calling thread's own, broken off by the signal, never goes on, and is not waited for. False
// when the write under way has not finished by then: the terminal cannot be written.
bool holdTerminalWrites(int waitMs);

// While it lives, the calling thread changes the terminal (writes to it, or sets its modes)
// under the hold of holdTerminalWrites: once the end holds the terminal, the caller waits here
// for the end instead. Taken again inside itself (a handler that met the thread's own change),
// it holds nothing more.
class TerminalChange {
 public:
  TerminalChange();
  ~TerminalChange();
  TerminalChange(const TerminalChange&) = delete;
  TerminalChange& operator=(const TerminalChange&) = delete;
};

// How long an end from another thread waits for a write to the terminal under way.
inline constexpr int endWaitsForWriteMs = 2000;

// Another thread is ending the process: the caller waits for that, never to return.
[[noreturn]] void waitForTheEnd();

// Whether the descriptor is the controlling terminal (the console of the run).
bool isConsole(int fd);

// Whether the terminal is the run's: its process group is the terminal's foreground group.
// A run in the background (after a stop and `bg`, or started with `&`) leaves the terminal to
// the shell. Windows has no job control: there it always is.
bool terminalInForeground();

// Signal keys, echo, canonical input and flow control off for the run; SIGINT ignored;
// every signal whose default action ends the process (faults included) restores the terminal
// before it takes its course; SIGTSTP/SIGCONT restore and re-apply; SIGPIPE ignored.
void takeOverTerminal();

// How many times the terminal may have changed under the run (a stop and continue, a change
// of size): whatever it showed before is then unknown. Counted by the signal handlers.
int terminalDisturbances();

// Where an end by a signal (or a stop) puts the cursor before the shell gets the terminal
// back: column 1 of `row`, after a line feed from there when `lineFeedFirst`; row 0 leaves
// the cursor alone. The display keeps it below the picture as it refreshes.
void parkCursorOnSignal(int row, bool lineFeedFirst);

// The changes of the terminal that no signal tells, looked for at every refresh and wait, each
// counted as a disturbance so that the whole picture is painted. A POSIX shell gives the
// terminal back to a job that runs in the background (`bg`, then `fg`) without a signal: the
// run's modes are taken again once the terminal is the run's. The Windows console tells no
// one of a change of its size: its size is looked at.
void noticeSilentChanges();

// Ends the process by the signal, from its handler: the terminal is restored first, once,
// whichever threads meet such signals together. Async-signal-safe; does not return.
[[noreturn]] void endBySignal(int signalNumber);

// The room a thread's signal mask takes (a POSIX sigset_t: 128 bytes on Linux).
inline constexpr std::size_t heldSignalsRoom = 128;

// While it lives, the calling thread holds back every signal but the faults: threads started
// meanwhile inherit that, and leave the terminal's signals to the thread that owns it.
class SignalsLeftToMainThread {
 public:
  SignalsLeftToMainThread();
  ~SignalsLeftToMainThread();
  SignalsLeftToMainThread(const SignalsLeftToMainThread&) = delete;
  SignalsLeftToMainThread& operator=(const SignalsLeftToMainThread&) = delete;

 private:
  // The thread's signal mask before, in the host's own form (a POSIX sigset_t; nothing on
  // Windows, whose console events come on a thread of their own).
  unsigned char before[heldSignalsRoom];
};

// The bytes of a thread's stack for the fault handlers (on Windows, the stack the thread keeps
// back for the fault filter).
inline constexpr std::size_t threadFaultStackSize = 64 * 1024;

// While it lives, the calling thread has a stack of its own for the fault handlers, so that
// even its stack overflowing gets the terminal back. Its memory, threadFaultStackSize bytes,
// is the caller's, and outlives the thread.
class ThreadFaultStack {
 public:
  explicit ThreadFaultStack(char* memory);
  ~ThreadFaultStack();
  ThreadFaultStack(const ThreadFaultStack&) = delete;
  ThreadFaultStack& operator=(const ThreadFaultStack&) = delete;

 private:
  char* memory;
};

// Puts the terminal's own modes back (the screen's own end has already shown the cursor).
// Safe to call more than once.
void restoreTerminal();

// For an end that cannot go through the screen: puts the modes back, resets margins and
// SGR, shows the cursor and parks it (parkCursorOnSignal). Async-signal-safe.
void emergencyRestoreTerminal();

// Waits until the descriptor has something to read (or has ended). onDisturbance, which paints
// what the picture owes, is called in ordinary code first and after every stop, continue or
// change of size of the terminal meanwhile, so that the picture can be painted again while the
// run waits.
void waitForInput(int fd, void (*onDisturbance)());

// Discards typed-ahead keys, then waits for one keystroke (a whole escape sequence or UTF-8
// character), reads it without echo and discards what follows it. While it waits, every
// disturbance of the terminal calls onDisturbance.
void readOneKeystroke(void (*onDisturbance)());

// Discards every key waiting in the input queue.
void discardTypeahead();

}  // namespace paginum
