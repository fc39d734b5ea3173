#pragma once

#include "services/screen/text_screen.h"

namespace paginum {

// Glyphs of the frame, as code page 437 codes.
inline constexpr int diamondGlyph = 4;
inline constexpr int rightTriangleGlyph = 16;  // left edge
inline constexpr int leftTriangleGlyph = 17;   // right edge
inline constexpr int frameBackground = colourNumber(ScreenColour::blue);

// Rows 1 to 20, columns 1 to 79; every glyph in a colour of its own pick. Leaves the colours of
// the last pick.
void drawFrame();

// Reseeds the generator with 15.0 and sets a foreground of 2..15 on blue.
void pickFrameColour();

}  // namespace paginum
