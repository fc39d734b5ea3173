#include "services/runtime/command_tail.h"

namespace paginum {

// STUB: to be completed with the UTF-8 conversion.
namespace {
std::string joinedArguments;
}

void setCommandArguments(int argc, char** argv) {
  joinedArguments.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) joinedArguments += ' ';
    joinedArguments += argv[i];
  }
}

std::string commandTail() {
  std::string tail;
  std::size_t i = 0;
  while (i < joinedArguments.size() && joinedArguments[i] == ' ') ++i;
  for (; i < joinedArguments.size(); ++i) {
    char c = joinedArguments[i];
    if (c == '\r' || c == '\0') break;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    tail += c;
  }
  return tail;
}

}  // namespace paginum
