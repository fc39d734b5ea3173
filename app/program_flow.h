#pragma once

#include "services/screen/number_display.h"

namespace paginum {

struct LineTally {
  Single lines = 0;
  Single emptyLines = 0;
};
extern LineTally lineTally;

// The main routine: banner without an argument, else open, draw, count, park, close, end.
[[noreturn]] void runProgram();

}  // namespace paginum
