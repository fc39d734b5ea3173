#pragma once

// A POSIX terminal's modes kept in a HostInput. Only POSIX files include this.
#include <termios.h>

#include <cstring>

#include "services/files/host_input.h"

namespace paginum {

static_assert(sizeof(termios) <= sizeof(SavedModes::bytes), "a termios must fit its room");

inline void keepModes(SavedModes& kept, const termios& modes) {
  std::memcpy(kept.bytes, &modes, sizeof modes);
}

inline termios keptModes(const SavedModes& kept) {
  termios modes;
  std::memcpy(&modes, kept.bytes, sizeof modes);
  return modes;
}

}  // namespace paginum
