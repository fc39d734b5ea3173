#include "services/text/text.h"

#include <algorithm>
#include <new>

#include "services/runtime/run_time_error.h"

namespace paginum {

bool textIsEmpty(const Text& text) {
  return text.empty();
}

int compareText(const Text& a, const Text& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void assignText(Text& target, Text&& source) {
  target = std::move(source);
}

void assignText(Text& target, const Text& source) {
  try {
    target.assign(source);
  } catch (const std::bad_alloc&) {
    raiseError(ErrorNumber::outOfStringSpace);
  }
}

}  // namespace paginum
