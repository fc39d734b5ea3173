#include "services/runtime/command_tail.h"

#include "services/text/code_page_437.h"
#include "services/text/naming_rules.h"

namespace paginum {

namespace {
// The tail as the system's own text, formed once at start-up. There is no fixed area to cut it
// to: a name cut short could name a different file.
std::string joinedArguments;
}  // namespace

void setCommandArguments(int argc, char** argv) {
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) joined += ' ';
    joined += argv[i];
  }
  // A tail with a character code page 437 lacks keeps its bytes as the host gave them, so that
  // the file it names can still be opened.
  std::optional<std::string> converted = utf8ToCodePage437(joined);
  joinedArguments = converted ? std::move(*converted) : std::move(joined);
}

std::string commandTail() {
  std::string tail;
  std::size_t i = 0;
  while (i < joinedArguments.size() && joinedArguments[i] == ' ') ++i;
  for (; i < joinedArguments.size(); ++i) {
    const char c = joinedArguments[i];
    if (c == '\r' || c == '\0') break;
    tail += upperCase(c);
  }
  return tail;
}

}  // namespace paginum
