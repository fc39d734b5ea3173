/*
 * Tests a text for emptiness and moves one into another.
 */
#include "services/text/text.h"

namespace paginum {

bool textIsEmpty(const Text& text) {
  return text.empty();
}

void assignText(Text& target, Text&& source) {
  target = std::move(source);
}

}  // namespace paginum
