#include "services/runtime/command_tail.h"

#include <gtest/gtest.h>

#include <vector>

namespace paginum {
namespace {

std::string tailOf(std::vector<std::string> arguments) {
  std::vector<char*> argv{const_cast<char*>("paginum")};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  setCommandArguments(static_cast<int>(argv.size()), argv.data());
  return commandTail();
}

TEST(CommandTail, Rules) {
  const std::string longName(200, 'n');
  const struct {
    std::vector<std::string> arguments;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"   "}, ""},
      {{" report.txt"}, "REPORT.TXT"},
      {{"  report.txt  "}, "REPORT.TXT  "},
      {{"Read", "Me.txt"}, "READ ME.TXT"},
      {{"x", "", "y"}, "X  Y"},
      {{"\treport.txt"}, "\tREPORT.TXT"},
      {{"\"report.txt\""}, "\"REPORT.TXT\""},
      {{"a:b\\c@z{"}, "A:B\\C@Z{"},
      {{"abc\rdef"}, "ABC"},
      {{"abc", "\rdef"}, "ABC "},
      {{longName}, std::string(200, 'N')},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(tailOf(c.arguments), c.tail) << shown;
  }
}

TEST(CommandTail, ConvertsUtf8ToCodePage437) {
  // a with diaeresis is 0x84 and stays lower case; only a to z change.
  EXPECT_EQ(tailOf({"b\xC3\xA4r.txt"}), "B\x84R.TXT");
  EXPECT_EQ(tailOf({"\xC3\xA9t\xC3\xA9", "\xC2\xBD"}), "\x82T\x82 \xAB");
}

TEST(CommandTail, KeepsRawBytesWhenAnyCharacterHasNoCode) {
  // One character without a code keeps the whole tail as the host gave it.
  EXPECT_EQ(tailOf({"\xC3\xA4", "snow\xE2\x98\x83.txt"}), "\xC3\xA4 SNOW\xE2\x98\x83.TXT");
  EXPECT_EQ(tailOf({"bad\xFFname"}), "BAD\xFFNAME");
}

}  // namespace
}  // namespace paginum
