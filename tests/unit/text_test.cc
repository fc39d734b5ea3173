/*
 * Checks the emptiness test, then assignment over old content from a temporary and a constant.
 */
#include "services/text/text.h"

#include <gtest/gtest.h>

namespace paginum {
namespace {

TEST(Texts, EmptyAndAssign) {
  EXPECT_TRUE(textIsEmpty(""));
  // One NUL byte still counts as content.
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
