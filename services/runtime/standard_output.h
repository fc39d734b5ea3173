#pragma once

#include <string>
#include <string_view>

// Standard output as the run's byte stream, and the three standard descriptors at start.
namespace paginum {

// Which of the descriptors 0, 1 and 2 were closed when the program started, and the first one
// that could not be held, with the host's reason.
struct ClosedStandardDescriptors {
  bool input = false;
  bool output = false;
  bool error = false;
  int unheld = -1;  // -1 when every closed one is held
  int refusal = 0;
};

// Holds every one of the descriptors 0, 1 and 2 that is closed open on /dev/null, so that
// nothing the run opens later takes its number (the terminal would otherwise become standard
// output). Runs before anything else is opened; stops at the first it cannot hold: the run
// must not start then, and refusalToHold says why.
ClosedStandardDescriptors holdStandardDescriptors();

// The line, for standard error, that tells why a closed standard descriptor could not be held.
std::string refusalToHold(const ClosedStandardDescriptors& closed);

// A standard output that was closed at start fails its first write.
void treatStandardOutputAsClosed(bool closed);

// Thrown when the reader of standard output has gone (a closed pipe): the run ends at once
// with exit status 255 and no report.
struct ReaderGone {};

// Writes the bytes to standard output. The first refused write raises its error (ReaderGone
// for a closed pipe); from then on nothing more is written there.
void writeStandardOutput(std::string_view bytes);

// Whether a write to standard output has failed: a report must then go elsewhere.
bool standardOutputFailed();

}  // namespace paginum
