#pragma once

#include <string>
#include <string_view>

// The print layer: printed text and where it goes, to the screen model (text_screen.h) or, in
// stream mode, to redirected output (redirected_output.h). The fit rule and tab stops read the
// column of whichever of the two takes the text.
namespace paginum {

// Prints text as one item: it starts a new line first when it does not fit in the rest of the
// current one. printLine then ends the line; printItem leaves the cursor right after the text.
void printItem(std::string_view text);
void printLine(std::string_view text);

// Moves on with blanks to the column (taken modulo the screen's width; 0 and below are 1),
// starting a new line first when the cursor stands past it.
void tabTo(int column);

std::string charText(int code);  // 0..255, else error 5

}  // namespace paginum
