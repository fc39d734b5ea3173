#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace paginum {

// The UTF-8 bytes of the glyph shown for a code page 437 code: graphic forms for 0x01-0x1F
// and 0x7F, a blank for 0x00, U+00A0 for 0xFF.
std::string_view glyphUtf8(unsigned char code);

// Converts UTF-8 text to code page 437 bytes when every character has a code there; ASCII
// maps to itself (control characters included); the graphic forms shown for the control codes
// are not taken back to them, so no two texts convert to the same bytes. Empty when any
// character has no code or the text is not valid UTF-8; with a stand-in, a character without
// a code becomes it, and only text that is not valid UTF-8 gives nothing.
std::optional<std::string> utf8ToCodePage437(std::string_view utf8,
                                             std::optional<char> standIn = std::nullopt);

}  // namespace paginum
