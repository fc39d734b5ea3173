#pragma once

namespace paginum {

// The main routine: banner without an argument, else open, draw, count, park, close, end.
[[noreturn]] void runProgram();

}  // namespace paginum
