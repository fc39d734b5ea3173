#pragma once

#include "app/line_counting.h"

namespace paginum {

// The main routine: banner without an argument, else open, draw, count, park, close, end.
[[noreturn]] void runProgram();

}  // namespace paginum
