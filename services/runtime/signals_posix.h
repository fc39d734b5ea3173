#pragma once

// The program's own faults as POSIX signals. Only POSIX files include this: Windows has no
// such signals, its faults are exceptions, which the console host catches.
#include <signal.h>

namespace paginum {

// The signals by which the program itself goes wrong (a bad address, a bad instruction, a
// failed check): whichever thread meets one, the terminal is restored before it ends the run.
inline constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Installs a handler of its own for one of the faultSignals, with every signal held while it
// runs and on the thread's fault stack where it has one, as the run's own fault handling has
// it, whether or not the terminal has been taken over.
void catchFault(int signalNumber, void (*handler)(int, siginfo_t*, void*));

}  // namespace paginum
