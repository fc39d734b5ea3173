#pragma once

#include <string>

namespace paginum {

// Forms the tail from the process arguments after the program name, joined by single blanks,
// converted from UTF-8 to code page 437 where every character has a code there.
void setCommandArguments(int argc, char** argv);

// The tail: leading blanks skipped, a to z upper-cased, copying stops at CR or NUL.
std::string commandTail();

}  // namespace paginum
