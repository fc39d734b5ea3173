#include "services/text/code_page_437.h"

#include <gtest/gtest.h>

#include <string_view>

namespace paginum {
namespace {

// The glyphs of chosen codes, each given as its character (which the compiler writes in UTF-8).
TEST(CodePage437, GlyphsOfChosenCodes) {
  const struct {
    unsigned char code;
    std::string_view glyph;
  } cases[] = {
      {0x00, " "},      {0x01, "\u263A"}, {0x04, "\u2666"}, {0x10, "\u25BA"}, {0x11, "\u25C4"},
      {0x1F, "\u25BC"}, {0x20, " "},      {0x41, "A"},      {0x7E, "~"},      {0x7F, "\u2302"},
      {0x84, "\u00E4"}, {0x9E, "\u20A7"}, {0xB0, "\u2591"}, {0xCD, "\u2550"}, {0xDB, "\u2588"},
      {0xE1, "\u00DF"}, {0xF9, "\u2219"}, {0xFA, "\u00B7"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(glyphUtf8(c.code), c.glyph) << "code " << int(c.code);
}

TEST(CodePage437, Utf8OfGlyphs) {
  EXPECT_EQ(glyphUtf8(0x00), " ");
  EXPECT_EQ(glyphUtf8(0x41), "A");
  EXPECT_EQ(glyphUtf8(0x01), "\xE2\x98\xBA");
  EXPECT_EQ(glyphUtf8(0x84), "\xC3\xA4");
  EXPECT_EQ(glyphUtf8(0xFF), "\xC2\xA0");
  EXPECT_EQ(glyphUtf8(0xDB), "\xE2\x96\x88");
}

// Every code from 0x80 up converts back from its own glyph, and only from it.
TEST(CodePage437, UpperHalfRoundTrips) {
  for (int code = 0x80; code < 0x100; ++code) {
    const auto back = utf8ToCodePage437(glyphUtf8(static_cast<unsigned char>(code)));
    ASSERT_TRUE(back.has_value()) << "code " << code;
    EXPECT_EQ(*back, std::string(1, static_cast<char>(code))) << "code " << code;
  }
}

TEST(CodePage437, ConvertsText) {
  EXPECT_EQ(utf8ToCodePage437(""), "");
  EXPECT_EQ(utf8ToCodePage437(std::string("a\x01\x1b\x7f ~", 6)),
            std::string("a\x01\x1b\x7f ~", 6));
  EXPECT_EQ(utf8ToCodePage437(std::string("\0x", 2)), std::string("\0x", 2));
  EXPECT_EQ(utf8ToCodePage437("R\xC3\xA9sum\xC3\xA9.txt"), "R\x82sum\x82.txt");
  EXPECT_EQ(utf8ToCodePage437("\xC3\x84"), "\x8E");
}

TEST(CodePage437, RefusesWhatHasNoCode) {
  const char* refused[] = {
      "\xE2\x82\xAC",      // euro sign: no code
      "a\xE2\x98\x83",     // snowman after a letter
      "\xE2\x98\xBA",      // the glyph of 0x01 is not taken back to it
      "\xC3",              // cut short
      "\x80",              // a lone continuation byte
      "\xC0\x80",          // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xFF",
  };
  for (const char* text : refused) EXPECT_FALSE(utf8ToCodePage437(text).has_value()) << text;
}

TEST(CodePage437, StandInForWhatHasNoCode) {
  EXPECT_EQ(utf8ToCodePage437("\xE2\x82\xACuro \xC3\xA9", '_'), "_uro \x82");
  EXPECT_EQ(utf8ToCodePage437("\xE6\x97\xA5\xE6\x9C\xAC", '_'), "__");
  for (const char* broken : {"\xC3", "\x80", "caf\xE9"})
    EXPECT_FALSE(utf8ToCodePage437(broken, '_').has_value()) << broken;
}

}  // namespace
}  // namespace paginum
