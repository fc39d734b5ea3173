#pragma once

#include <gtest/gtest.h>

#include "services/runtime/run_time_error.h"

namespace paginum {

// The number of the run-time error that the statement raises, or 0 when it raises none.
template <typename Statement>
int raisedBy(Statement&& statement) {
  try {
    statement();
  } catch (const RunTimeError& error) {
    return static_cast<int>(error.number);
  }
  return 0;
}

}  // namespace paginum
