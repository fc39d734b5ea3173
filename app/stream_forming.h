#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The passes of redirected output formed by threads of their own and written in file order by
// the thread that counts, as writePasses (app/stream_tally.h) would write them. The bytes of a
// line's pass depend only on the counts after it, which the counting thread knows as it takes the
// lines: it hands them over in chunks of a bounded number of lines, each with the counts before its
// first line, and writes each chunk once formed. A chunk is bounded by lines, not bytes, since a
// unit of empty lines makes some 150 times its size in passes.
namespace paginum {

// The chunks' passes are the stream's memory, the same on any number of processors: in a control
// group limited to 16 MiB of memory, the 28 chunks of seven threads (17 MB of passes on a file of
// short lines) had the host kill the run. On 100 MiB, twelve chunks formed by four threads (7 MB)
// took as long as those 28 (1.00 times), by seven threads 1.14 times, by three 1.23; eight chunks
// of four threads 1.13. With the counting thread waiting for the oldest chunk alone, not half of
// them, the same twelve formed by five threads took 0.90 of that time, by four or seven 1.00, by
// six 0.95.
inline constexpr unsigned mostFormingThreads = 5;
inline constexpr std::size_t mostFormedChunks = 12;

struct StreamFormingSettings {
  unsigned threads = 0;  // mostFormingThreads at most
  // A chunk's lines: 2,048 make some 600 KB of passes. Fewer cost more hand-overs (chunks of 512,
  // 28 of them, took 1.6 times as long on 100 MiB), more only hold more memory.
  std::size_t linesPerChunk = 2048;
  // Filled, formed or being formed at once; 0: four for each thread, mostFormedChunks at most, so
  // that a thread mostly has a chunk to go on with while the counting thread waits for the oldest
  // to be written.
  std::size_t chunks = 0;
};

struct StreamForming;
struct StreamFormingEnd {
  void operator()(StreamForming* forming) const;  // stops and joins the threads
};
using StreamFormingHandle = std::unique_ptr<StreamForming, StreamFormingEnd>;

// Starts the forming threads, each forming passes from an image of its own; fewer when the host has
// no more to give, nullptr when none starts or the room for the chunks cannot be had.
StreamFormingHandle startStreamForming(const StreamFormingSettings& settings);

// For a run that ends once every line is written: tells the threads to stop and leaves them,
// with the forming's memory, to the process exit. Resetting the handle instead joins the
// threads and gives the memory back.
void leaveStreamFormingToExit(StreamFormingHandle forming);

// The forming threads that started.
unsigned streamFormingThreads(const StreamForming& forming);

// Adds `count` lines (1 to 64), line k empty when bit k of emptyBits is set, that follow `lines`
// lines of which `emptyLines` were empty. Chunks formed by then are written to redirected output;
// when every chunk is taken, this waits for the oldest.
void addStreamLines(StreamForming& forming, std::uint64_t lines, std::uint64_t emptyLines,
                    std::uint64_t emptyBits, unsigned count);

// Writes to redirected output the passes of every line added, in order, as they are formed.
// A refused write raises its error here, and what follows it is not written.
void writeStreamLines(StreamForming& forming);

}  // namespace paginum
