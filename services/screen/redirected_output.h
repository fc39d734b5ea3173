#pragma once

#include <cstddef>
#include <string_view>

// Standard output when it is not the console (stream mode): what the program prints leaves as
// bytes, line ends as CR LF, collected in a buffer so that a long run makes few system calls.
namespace paginum {

// Where the stream's bytes go. The program hands in writeStandardOutput, whose refused write
// raises its error inside the print or the end step under way; tests hand in their own to read
// the bytes back.
using ByteSink = void (*)(std::string_view bytes);

// From now on printed text goes to `sink`; bytes already held go there too.
void enterStreamMode(ByteSink sink);

// Back to printing on the screen, at stream column 1 and with no bytes held; nothing is written.
// A new screen starts this way.
void leaveStreamMode();

bool inStreamMode();

// The column that printing the bytes written so far would have reached, from 1; a stream has no
// width, so it runs past the screen's.
int streamColumn();

// Printed text: bytes leave unchanged, except that a line end (CR or LF) is always CR LF. Every
// other byte, control codes included, counts one column.
void streamText(std::string_view text);
void streamLineEnd();

// Writes the bytes held to the sink.
void flushStream();

// Bytes already in their written form (line ends as CR LF), formed in the buffer itself: room for
// `size` bytes (at most streamBufferSize) at its end, of which commitStream then appends the first
// `count`. A run writes about five bytes of passes for every byte it counts: at this size a
// 100 MiB file takes some 530 writes, not 8,500. The first write leaves once firstStreamWrite
// bytes are held, so that a standard output that refuses it (a full disk) raises its error in
// the same print whatever the buffer's size.
inline constexpr std::size_t streamBufferSize = 1024 * 1024;
inline constexpr std::size_t firstStreamWrite = 64 * 1024;
char* streamRoom(std::size_t size);
void commitStream(std::size_t count);

// Bytes already in their written form, formed elsewhere: after the bytes held, they go to the
// sink straight from where they are, uncopied.
void streamFormed(std::string_view bytes);

}  // namespace paginum
