#pragma once

// The termios modes the program sets, written once. Only POSIX files include this.
#include <termios.h>

namespace paginum {

// Raw mode for reading a terminal one byte at a time: no line editing, no signals, no
// translation of CR, no flow control; output processing stays as it was.
inline void makeRaw(termios& modes) {
  modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
}

// The run's modes of the controlling terminal, from the user's: no signal keys, echo or line
// editing; Ctrl-S and Ctrl-Q are plain keys, and no input byte is translated. The user's
// break, parity and stripping settings stay.
inline void makeRunModes(termios& modes) {
  modes.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | BRKINT);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
}

// The input neither echoed nor waiting for a line end, and a read that returns at once with
// what has come, for a look at the terminal's late answer.
inline void makeQuiet(termios& modes) {
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
}

}  // namespace paginum
