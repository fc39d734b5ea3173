#include "services/text/text.h"

#include <gtest/gtest.h>

namespace paginum {
namespace {

TEST(Texts, CompareAndAssign) {
  EXPECT_EQ(compareText("", ""), 0);
  EXPECT_LT(compareText("AB", "ABC"), 0);
  EXPECT_GT(compareText("\x80", "\x7F"), 0);  // bytes compare unsigned
  EXPECT_LT(compareText("ABC", "ABD"), 0);
  EXPECT_TRUE(textIsEmpty(""));
  EXPECT_FALSE(textIsEmpty(std::string(1, '\0')));
  Text target = "old";
  assignText(target, Text("new"));
  EXPECT_EQ(target, "new");
  const Text source = "copy";
  assignText(target, source);
  EXPECT_EQ(target, "copy");
}

}  // namespace
}  // namespace paginum
