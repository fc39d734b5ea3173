#pragma once

#include <string>
#include <string_view>

// The characters of file names: what parts components, what a name may not hold, and the one
// case rule. Shaping, the host lookup, the device names and the command tail all follow these.
namespace paginum {

// "\" and "/" both end a component.
constexpr bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// Characters that no name component may hold.
constexpr bool isRefusedInName(char c) {
  if (static_cast<unsigned char>(c) < 0x20) return true;
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

// Wildcards are copied into a full name, and the open refuses a full name that holds one.
constexpr bool isWildcard(char c) {
  return c == '*' || c == '?';
}

inline bool hasWildcard(std::string_view name) {
  for (char c : name)
    if (isWildcard(c)) return true;
  return false;
}

// Only a to z have an upper case; bytes from 0x80 up stay as they are.
constexpr char upperCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string upperCase(std::string text) {
  for (char& c : text) c = upperCase(c);
  return text;
}

}  // namespace paginum
