#pragma once

// The terminal's answer to the start's cursor query when it comes late, as it may on a busy
// machine: it must reach neither the key prompt nor the shell. (A POSIX terminal's concern: the
// Windows console tells the cursor without a query.)

namespace paginum {

// Waits for an answer still to come, as long as the start waited, takes it from the input and
// gives back the keys typed around it. Does nothing once the answer has come or been waited for.
void settleCursorAnswer();

// The answer has come and been taken from the input by another reader (the key prompt).
void cursorAnswerTaken();

}  // namespace paginum
