#include "services/screen/code_page_437.h"

namespace paginum {

// STUB: ASCII only until the full table is written.
char32_t glyphOf(unsigned char code) { return code; }

std::string_view glyphUtf8(unsigned char code) {
  static char ascii[256][2];
  ascii[code][0] = static_cast<char>(code < 0x80 ? code : '?');
  return std::string_view(ascii[code], 1);
}

std::optional<std::string> utf8ToCodePage437(std::string_view utf8) {
  for (unsigned char c : utf8)
    if (c >= 0x80) return std::nullopt;
  return std::string(utf8);
}

}  // namespace paginum
