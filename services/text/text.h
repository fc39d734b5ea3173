#pragma once

#include <string>

// The texts of the program: byte strings in code page 437 with their length.
namespace paginum {

using Text = std::string;

bool textIsEmpty(const Text& text);

// The text is taken over, so that nothing is copied and no storage can run out: where a text
// is made (a line read, the command tail) its maker reports storage that runs out.
void assignText(Text& target, Text&& source);

}  // namespace paginum
