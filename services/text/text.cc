/*
 * Assigns byte strings by move or by copy, and turns a copy's failed allocation into the program's
 * own run-time error.
 */
#include "services/text/text.h"

#include <new>

#include "services/runtime/run_time_error.h"

namespace paginum {

bool textIsEmpty(const Text& text) {
  return text.empty();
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
