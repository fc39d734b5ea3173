#pragma once

// What the tests reach of the end of a run: its last step, for a child process that must end
// as the program does.
namespace paginum {

// The last step of the program's own end: ends the process at once with the status.
[[noreturn]] void exitProcess(int status);

}  // namespace paginum
