#pragma once

#include <string>
#include <string_view>

#include "services/runtime/terminal.h"
#include "services/screen/display.h"

// The display layer on the terminal: when the screen is rendered and written there, the wait for
// input meanwhile, the console text and the restore of the end, and what a stop or a change of
// size undoes.
namespace paginum {

// The mirror of the user's terminal.
extern Display display;

// Adopts the terminal as found at start (size, cursor) for the screen and its mirror, nothing
// on it known yet, and prints to the screen; changes nothing on the terminal. Start-up enters
// stream mode afterwards when standard output is not the console.
void startScreen(const TerminalStart& start);

// Brings the terminal up to date with the screen in one write; after a stop or a change of
// size, every cell is painted again. A run in the background writes nothing: the changes
// wait, and the return to the foreground paints every cell.
void refreshDisplay();

// Refreshes when enough time has passed since the last refresh (about 30 times a second) and
// there is something to show.
void refreshIfDue();

// Before a read from fd that may wait (a pipe, a device): shows everything printed so far
// (and writes it to redirected output, which may raise its write error), and while nothing
// comes, paints the picture again after every stop or change of size.
void showWhileWaiting(int fd);

// The bytes of writeConsoleText: the screen's changes first, then the text, which the screen
// and its cursor follow (a wrap moves the cursor as a line end would); no I/O.
std::string consoleOutput(std::string_view text);

// Writes plain text at the display's cursor as a console would: each character keeps the
// colours of the cell it lands on; CR LF from the last row scrolls the whole display.
void writeConsoleText(std::string_view text);

// End of run, after a take-over: SGR and margins reset, the cursor shown at the screen's
// cursor; no cell changes.
void restoreScreen();

// For an end that skips the program's own last step: the screen's cursor goes to column 1 of
// the row below the picture (the last row at most), where the shell's next line belongs.
void parkBelowPicture();

}  // namespace paginum
