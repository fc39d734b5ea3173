#pragma once

#include <gtest/gtest.h>

#include "services/runtime/run_time_error.h"

namespace paginum {

// While alive, a run-time error throws RaisedError instead of ending the process.
struct TrapErrors {
  TrapErrors() { setErrorTrap(&throwRaised); }
  ~TrapErrors() { setErrorTrap(nullptr); }
  TrapErrors(const TrapErrors&) = delete;
  TrapErrors& operator=(const TrapErrors&) = delete;
  static void throwRaised(int number) { throw RaisedError{number, currentCallSite()}; }
};

// The error number that the statement raises, or 0 when it raises none.
template <typename Statement>
int raisedBy(Statement&& statement) {
  TrapErrors trap;
  try {
    statement();
  } catch (const RaisedError& error) {
    return error.number;
  }
  return 0;
}

}  // namespace paginum
