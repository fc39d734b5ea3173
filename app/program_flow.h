#pragma once

#include "app/unit_counting.h"

namespace paginum {

// The main routine: banner without an argument, else open, draw, count (as the options say),
// park, close, end.
[[noreturn]] void runProgram(const CountingOptions& counting);

}  // namespace paginum
