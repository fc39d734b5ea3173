#pragma once

#include <sys/types.h>

#include <cstddef>

// The console's lines as the program reads them from CON. The console gives a line once Enter
// ends it, with its line editing, but without processed input (so that Ctrl-C is a key of the
// line) it leaves each Backspace in the line as a byte: the program makes the edits itself.
// Only Windows files include this.
namespace paginum {

// Makes the edits of the Backspaces (0x08) in a line as the console's line editing makes
// them: each erases the character before it, and one at the line's start erases nothing. A
// character is one byte, or in UTF-8 (the console's input code page 65001) one sequence.
// Returns the length of the edited line, which is left at its start.
std::size_t applyBackspaces(char* line, std::size_t length, bool utf8);

// A read of the console's line input through `readPiece` (a read of the handle): the whole
// piece the console has is taken at once and edited, then handed out up to `count` bytes at a
// time. The result is readPiece's for an end or a failure.
ssize_t readEditedLine(int handle, void* bytes, std::size_t count,
                       ssize_t (*readPiece)(int handle, void* bytes, std::size_t count));

// Whether a part of the line last read is still to be handed out: the next read takes it
// without waiting for the console.
bool consoleLineUnhanded();

}  // namespace paginum
