#pragma once

// A POSIX host's serial line settings. Only POSIX files include this.
#include <termios.h>

#include "services/files/devices.h"

namespace paginum {

// Raw input with the settings; leaves the output flags alone.
void applySerialSettings(termios& modes, const SerialSettings& settings);

}  // namespace paginum
