#pragma once

// One table of cases for every host: a cell that differs by host names the POSIX value and the
// Windows value, and only this host's is compiled (the other host's names do not exist here).
#ifdef _WIN32
#define ON_HOST(posix, windows) windows
#else
#define ON_HOST(posix, windows) posix
#endif

namespace paginum {

// The code column of a row that this host has no code for: the row is left out here.
inline constexpr int noSuchCode = -1;

}  // namespace paginum
