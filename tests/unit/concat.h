#pragma once

#include <string>

namespace paginum {

// Joins texts by appending, the way that keeps every compiler's string checks quiet.
template <typename... Parts>
std::string concat(const Parts&... parts) {
  std::string text;
  (text += ... += parts);
  return text;
}

}  // namespace paginum
