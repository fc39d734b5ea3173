#pragma once

#include <string>

// The texts of the program: byte strings in code page 437 with their length.
namespace paginum {

using Text = std::string;

bool textIsEmpty(const Text& text);

// A temporary text is taken over; any other is copied, raising 14 when there is no room.
void assignText(Text& target, Text&& source);
void assignText(Text& target, const Text& source);

}  // namespace paginum
