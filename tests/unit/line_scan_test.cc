#include "services/files/line_scan.h"

#include <gtest/gtest.h>

#include "services/files/line_scan_testing.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace paginum {

// Test names and failures name the kernel.
void PrintTo(ScanKernel kernel, std::ostream* out) {
  *out << scanKernelName(kernel);
}

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t CR = 0x0D, LF = 0x0A, NUL = 0x00, EOFMARK = 0x1A;

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// What a scan saw: its result, and for every counted line the offset of its CR and whether it
// stored nothing.
struct Seen {
  ScanResult result;
  std::vector<std::size_t> ends;
  std::vector<bool> empty;
};

// The line rules taken byte by byte, one line at a time, as the line read applies them.
Seen referenceScan(const Bytes& bytes) {
  Seen seen;
  ScanResult& result = seen.result;
  std::size_t lineStart = 0;
  for (;;) {
    result.consumed = lineStart;
    std::size_t stored = 0;
    bool afterLf = false;
    std::size_t at = lineStart;
    for (;; ++at) {
      if (at == bytes.size()) {
        result.stop = ScanStop::rangeEnd;
        return seen;
      }
      const std::uint8_t byte = bytes[at];
      if (byte == EOFMARK) {
        result.stop = ScanStop::endMarker;
        return seen;
      }
      if (byte == CR && !afterLf) break;
      if (byte == NUL) {
        afterLf = false;
        continue;
      }
      if (stored == 32766) {
        result.stop = ScanStop::longLine;
        return seen;
      }
      ++stored;
      afterLf = byte == LF;
    }
    if (at + 1 == bytes.size()) {  // the byte after the CR is not known yet
      result.stop = ScanStop::rangeEnd;
      return seen;
    }
    ++result.lines;
    if (stored == 0) ++result.emptyLines;
    seen.ends.push_back(at);
    seen.empty.push_back(stored == 0);
    lineStart = at + 1 + (bytes[at + 1] == LF ? 1 : 0);
  }
}

void collectWord(void* context, std::size_t wordOffset, std::uint64_t lineEnds,
                 std::uint64_t emptyLineEnds) {
  Seen& seen = *static_cast<Seen*>(context);
  for (; lineEnds; lineEnds &= lineEnds - 1) {
    const std::uint64_t end = lineEnds & (~lineEnds + 1);
    seen.ends.push_back(wordOffset + std::countr_zero(end));
    seen.empty.push_back((emptyLineEnds & end) != 0);
  }
}

Seen kernelScan(ScanKernel kernel, const Bytes& bytes) {
  Seen seen;
  seen.result = scanLineWordsWith(kernel, bytes.data(), bytes.size(), collectWord, &seen);
  return seen;
}

ScanResult countScan(ScanKernel kernel, const Bytes& bytes) {
  return scanLineWordsWith(kernel, bytes.data(), bytes.size(), nullptr, nullptr);
}

// A caller that gets the bytes in pieces ending at `cuts`: it keeps what a scan leaves, adds
// the next piece, and scans again from that line start until a scan stops for another reason.
ScanResult scanInPieces(ScanKernel kernel, const Bytes& bytes,
                        const std::vector<std::size_t>& cuts) {
  ScanResult total;
  Bytes pending;
  std::size_t fed = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(bytes.size());
  for (std::size_t cut : ends) {
    pending.insert(pending.end(), bytes.begin() + fed, bytes.begin() + cut);
    fed = cut;
    const ScanResult piece = countScan(kernel, pending);
    total.lines += piece.lines;
    total.emptyLines += piece.emptyLines;
    total.consumed += piece.consumed;
    total.stop = piece.stop;
    pending.erase(pending.begin(), pending.begin() + piece.consumed);
    if (piece.stop != ScanStop::rangeEnd) break;
  }
  return total;
}

std::string visible(const std::string& bytes) {
  std::string shown;
  for (unsigned char byte : bytes) {
    if (byte >= 0x20 && byte < 0x7F) {
      shown += static_cast<char>(byte);
    } else {
      const char* hex = "0123456789ABCDEF";
      shown += std::string("<") + hex[byte >> 4] + hex[byte & 15] + ">";
    }
  }
  return shown;
}

std::string describe(const ScanResult& result) {
  return std::to_string(result.lines) + " lines, " + std::to_string(result.emptyLines) +
         " empty, " + std::to_string(result.consumed) + " bytes, " + scanStopName(result.stop);
}

// Each test is held to the line rules once for every kernel: a kernel this build or processor
// does not have is skipped, with the reason.
class KernelScan : public testing::TestWithParam<ScanKernel> {
 protected:
  void SetUp() override {
    if (!scanKernelAvailable(kernel))
      GTEST_SKIP() << "the "
                   << " kernel is not built for this processor, or not run by it";
  }
  const ScanKernel kernel = GetParam();
};

TEST_P(KernelScan, CountsTheLinesTheLineRulesGive) {
  struct Case {
    std::string bytes;
    std::uint64_t lines, emptyLines;
    std::size_t consumed;
    ScanStop stop;
  };
  const std::string longest(32766, 'a');
  const Case cases[] = {
      {"", 0, 0, 0, ScanStop::rangeEnd},
      {"\x1a", 0, 0, 0, ScanStop::endMarker},
      {"A\r\nB\r\n", 2, 0, 6, ScanStop::rangeEnd},
      {"A\r\nB", 1, 0, 3, ScanStop::rangeEnd},  // the last line is the line read's to finish
      {"A\r", 0, 0, 0, ScanStop::rangeEnd},     // an LF may still follow the CR
      {"A\r\r", 1, 0, 2, ScanStop::rangeEnd},
      {"A\r\n\r\n", 2, 1, 5, ScanStop::rangeEnd},
      {"\r\r\nx", 2, 2, 3, ScanStop::rangeEnd},
      {"A\nB\n", 0, 0, 0, ScanStop::rangeEnd},
      {"A\n\rB\r\nx", 1, 0, 6, ScanStop::rangeEnd},  // the CR after an LF is a line byte
      {std::string("A\n\0\r\nx", 6), 1, 0, 5, ScanStop::rangeEnd},  // a NUL parts LF and CR
      {"A\r\n\x1a", 1, 0, 3, ScanStop::endMarker},
      {"A\r\n\x1a"
       "B\r\n",
       1, 0, 3, ScanStop::endMarker},
      {"A\r\x1a", 1, 0, 2, ScanStop::endMarker},
      {"A\x1a\r\n", 0, 0, 0, ScanStop::endMarker},
      {std::string("\0\0\r\nx", 5), 1, 1, 4, ScanStop::rangeEnd},
      {std::string("A\0B\r\nx", 6), 1, 0, 5, ScanStop::rangeEnd},
      {"\t\r \r\nx", 2, 0, 5, ScanStop::rangeEnd},
      {"\r\n\r\n\r\n\n\r\r\r", 4, 3, 9, ScanStop::rangeEnd},  // LF CR within a line
      {longest + "\r\nx", 1, 0, 32768, ScanStop::rangeEnd},
      {longest + std::string(40, '\0') + "\r\nx", 1, 0, 32808, ScanStop::rangeEnd},
      {longest + "\r\n" + longest + "\r\nx", 2, 0, 65536, ScanStop::rangeEnd},
      {"\r\n" + longest + "a\r\n", 1, 1, 2, ScanStop::longLine},
      // The CR that ends the longest line as the range's last byte stores nothing, though an LF
      // may still follow it; after an LF it is a line byte, one too many.
      {"\r\n" + longest + "\r", 1, 1, 2, ScanStop::rangeEnd},
      {longest + std::string(70, '\0') + "\r", 0, 0, 0, ScanStop::rangeEnd},
      {"\r\n" + longest.substr(1) + "\n\r", 1, 1, 2, ScanStop::longLine},
      {"\r\n" + longest + "a\r", 1, 1, 2, ScanStop::longLine},
      {"\r\n" + longest + "\r\x1a", 2, 1, 32769, ScanStop::endMarker},
      {"\r\n" + std::string(100000, 'a'), 1, 1, 2, ScanStop::longLine},
  };
  for (const Case& c : cases) {
    const Bytes bytes = bytesOf(c.bytes);
    const ScanResult expected{c.lines, c.emptyLines, c.consumed, c.stop};
    const std::string what = std::string(scanKernelName(kernel)) + " on " +
                             std::to_string(bytes.size()) + " bytes " +
                             (bytes.size() < 40 ? visible(c.bytes) : std::string("(long line)"));
    EXPECT_EQ(describe(kernelScan(kernel, bytes).result), describe(expected)) << what;
    EXPECT_EQ(describe(referenceScan(bytes).result), describe(expected)) << "reference " << what;
  }
}

// Inputs heavy in the bytes the rules care about, in runs that cross word and block edges.
Bytes randomInput(std::mt19937_64& random) {
  Bytes bytes;
  std::uniform_int_distribution<int> pick(0, 99);
  const bool longLines = pick(random) < 6;
  const std::size_t target = longLines           ? 32700 + pick(random) * 2
                             : pick(random) < 20 ? 4096 + pick(random) * 50
                                                 : static_cast<std::size_t>(pick(random) * 3);
  const bool markers = pick(random) < 30;
  while (bytes.size() < target) {
    const int kind = pick(random);
    if (kind < 18) {
      bytes.push_back(CR);
    } else if (kind < 36) {
      bytes.push_back(LF);
    } else if (kind < 50) {
      bytes.push_back(CR);
      bytes.push_back(LF);
    } else if (kind < 58) {
      bytes.push_back(NUL);
    } else if (kind < 60 && markers) {
      bytes.push_back(EOFMARK);
    } else if (kind < 66) {  // a run of alternating CR and LF
      std::uint8_t byte = pick(random) < 50 ? CR : LF;
      for (int n = pick(random) % 70; n >= 0; --n, byte ^= CR ^ LF) bytes.push_back(byte);
    } else if (kind < 70) {  // text up to a word or block edge
      const std::size_t edge = pick(random) < 50 ? 64 : 4096;
      const std::size_t upTo = (bytes.size() / edge + 1) * edge - pick(random) % 3;
      while (bytes.size() < upTo) bytes.push_back('t');
    } else if (kind < 72 && longLines) {  // a line of about the longest length, NULs in it
      for (std::size_t n = 32760 + pick(random) % 12; n > 0; --n)
        bytes.push_back(pick(random) == 0 ? NUL : 'L');
      bytes.push_back(CR);
    } else {
      bytes.push_back(static_cast<std::uint8_t>('a' + kind % 26));
    }
  }
  return bytes;
}

TEST_P(KernelScan, AgreesWithTheLineRulesOnRandomInputsAndPieces) {
  std::mt19937_64 random(20240611);
  int stops[3] = {};  // rounds by where the scan stops
  std::uint64_t lines = 0;
  for (int round = 0; round < 3000; ++round) {
    const Bytes bytes = randomInput(random);
    const Seen expected = referenceScan(bytes);
    ++stops[static_cast<int>(expected.result.stop)];
    lines += expected.result.lines;
    const std::string what = std::string(scanKernelName(kernel)) + ", round " +
                             std::to_string(round) + ", " + std::to_string(bytes.size()) + " bytes";
    const Seen seen = kernelScan(kernel, bytes);
    ASSERT_EQ(describe(seen.result), describe(expected.result)) << what;
    ASSERT_EQ(seen.ends, expected.ends) << what;
    ASSERT_EQ(seen.empty, expected.empty) << what;

    // Two pieces at every cut of a short input; a few cuts into several pieces for the rest.
    if (bytes.size() <= 300) {
      for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        ASSERT_EQ(describe(scanInPieces(kernel, bytes, {cut})), describe(expected.result))
            << what << ", cut at " << cut;
      }
    }
    for (int trial = 0; trial < 3; ++trial) {
      std::vector<std::size_t> cuts;
      for (std::size_t at = random() % 700; at < bytes.size(); at += 1 + random() % 9000)
        cuts.push_back(at);
      ASSERT_EQ(describe(scanInPieces(kernel, bytes, cuts)), describe(expected.result))
          << what << ", " << cuts.size() << " cuts";
    }
  }
  // The inputs reach every way a scan stops, and hold many lines.
  for (const ScanStop stop : {ScanStop::rangeEnd, ScanStop::endMarker, ScanStop::longLine})
    EXPECT_GT(stops[static_cast<int>(stop)], 0) << scanStopName(stop);
  EXPECT_GT(lines, 30000u);
}

TEST_P(KernelScan, TakesTheLongestLineWhereverARangeEnds) {
  // A range that ends at every byte around the end of the longest line (and of one byte more):
  // its CR, an LF after it or before it, a 0x1A. Only the line rules decide that it is too long.
  const std::string endings[] = {"\r\nnext\r\n", "\r", "\r\x1a", "\n\r\n", "\r\rx"};
  for (const std::size_t stored : {std::size_t{32766}, std::size_t{32767}}) {
    for (const std::string& ending : endings) {
      const Bytes bytes = bytesOf("first\r\n" + std::string(stored, 'l') + ending);
      const Seen expected = referenceScan(bytes);
      const std::size_t end = 7 + stored;
      for (std::size_t cut = end - 70; cut <= std::min(bytes.size(), end + 70); ++cut) {
        ASSERT_EQ(describe(scanInPieces(kernel, bytes, {cut})), describe(expected.result))
            << ", " << stored << " stored bytes, ending " << visible(ending) << ", cut at " << cut;
      }
    }
  }
}

// Plain CR LF text as files hold it (lines of 0..120 bytes, many empty), with a few of the
// bytes that make a block unlike the rest sprinkled in, and line ends placed on block edges.
Bytes plainText(std::mt19937_64& random, std::size_t size, int oddities) {
  Bytes bytes;
  std::uniform_int_distribution<int> pick(0, 999);
  while (bytes.size() < size) {
    const int kind = pick(random);
    if (kind < oddities) {
      switch (pick(random) % 8) {
        case 0:  // an LF that ends nothing, alone or starting a run
          bytes.push_back(LF);
          if (pick(random) % 2) bytes.insert(bytes.end(), {CR, LF, CR});
          break;
        case 1:
          bytes.push_back(NUL);
          break;
        case 2:  // a line of NULs alone, which stores nothing
          bytes.insert(bytes.end(), {NUL, NUL, CR, LF});
          break;
        case 3:
          if (pick(random) < 100) bytes.push_back(EOFMARK);
          break;
        case 4: {  // a long line across blocks; now and then the longest or one byte more
          const std::size_t length =
              pick(random) < 100 ? 32766 + pick(random) % 2 : 600 + pick(random) * 3;
          bytes.insert(bytes.end(), length, 'L');
          bytes.insert(bytes.end(), {CR, LF});
          break;
        }
        case 5:
          bytes.insert(bytes.end(), {CR, CR, LF});
          break;
        default:  // a bare CR
          bytes.push_back(CR);
          break;
      }
      continue;
    }
    if (kind < 60) {  // a CR (or CR LF) on the last byte of a block or the first of one
      const std::size_t edge = (bytes.size() / 512 + 1) * 512 - 1 + pick(random) % 3;
      while (bytes.size() < edge) bytes.push_back('e');
      bytes.push_back(CR);
      if (pick(random) % 2) bytes.push_back(LF);
      if (pick(random) < 100) bytes.insert(bytes.end(), 1500, 'l');  // a block without a CR
      continue;
    }
    const std::size_t length = kind < 180 ? 0 : pick(random) % 121;
    for (std::size_t n = 0; n < length; ++n)
      bytes.push_back(static_cast<std::uint8_t>(' ' + pick(random) % 95));
    bytes.insert(bytes.end(), {CR, LF});
  }
  return bytes;
}

TEST_P(KernelScan, AgreesWithTheLineRulesOnPlainTextAndItsOddities) {
  std::mt19937_64 random(7301);
  int withLines = 0;  // rounds whose text holds lines before any 0x1A
  for (int round = 0; round < 400; ++round) {
    const int oddities = round % 4 == 0 ? 0 : static_cast<int>(random() % 12);
    const Bytes bytes = plainText(random, 2000 + random() % 60000, oddities);
    const Seen expected = referenceScan(bytes);
    withLines += expected.result.lines > 0;
    const std::string what = std::string(scanKernelName(kernel)) + ", round " +
                             std::to_string(round) + ", " + std::to_string(bytes.size()) + " bytes";
    ASSERT_EQ(describe(scanLineWordsWith(kernel, bytes.data(), bytes.size(), nullptr, nullptr)),
              describe(expected.result))
        << what;
    // Pieces that end on and around block edges, so that blocks start at other bytes.
    std::vector<std::size_t> cuts;
    for (std::size_t at = 512 * (1 + random() % 4) + random() % 3 - 1; at < bytes.size();
         at += 512 * (1 + random() % 8) + random() % 3 - 1)
      cuts.push_back(at);
    ASSERT_EQ(describe(scanInPieces(kernel, bytes, cuts)), describe(expected.result))
        << what << ", " << cuts.size() << " cuts";
  }
  EXPECT_GT(withLines, 200) << "rounds whose text holds lines, of 400";
}

TEST_P(KernelScan, AgreesWithTheLineRulesAtEveryCutOfPlainText) {
  std::mt19937_64 random(4410);
  for (int oddities : {0, 6, 30}) {
    const Bytes bytes = plainText(random, 3000, oddities);
    const Seen expected = referenceScan(bytes);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      ASSERT_EQ(describe(scanInPieces(kernel, bytes, {cut})), describe(expected.result))
          << ", oddities " << oddities << ", cut at " << cut;
    }
  }
}

TEST_P(KernelScan, GivesTheSameCountsWithAndWithoutWholeBlocks) {
  // Without a sink a kernel may count plain blocks whole; with one it needs every line end, so
  // it takes each word.
  std::mt19937_64 random(99);
  const Bytes bytes = plainText(random, 64 * 1024, 0);
  const ScanResult expected = referenceScan(bytes).result;
  EXPECT_EQ(describe(countScan(kernel, bytes)), describe(expected));
  EXPECT_EQ(describe(kernelScan(kernel, bytes).result), describe(expected));
}

// Bytes built to sit where the kernels change course: runs of CR LF (empty lines) and of text
// lines over many blocks, an LF-first run that makes one long line of them, with one of the
// bytes the rules care about on and around word and block edges.
TEST_P(KernelScan, AgreesWithTheLineRulesOnCraftedBlocks) {
  const std::string fillers[] = {"\r\n", "text\r\n", "\n\r", "\r"};
  const std::string oddities[] = {"\r",     "\n",   std::string(1, '\0'),   "\x1a",
                                  "\r\r\n", "\n\n", std::string("\0\r", 2), "\r\n\r\n"};
  const std::size_t places[] = {1, 63, 64, 2046, 2047, 2048, 2049, 4095, 6143, 6144};
  for (const std::string& filler : fillers) {
    std::string text;
    while (text.size() < 8192) text += filler;
    for (const std::string& oddity : oddities) {
      for (const std::size_t place : places) {
        const Bytes bytes = bytesOf(text.substr(0, place) + oddity + text.substr(place));
        const Seen expected = referenceScan(bytes);
        const std::string what =
            "filler " + visible(filler) + ", " + visible(oddity) + " at " + std::to_string(place);
        ASSERT_EQ(describe(countScan(kernel, bytes)), describe(expected.result)) << what;
        const Seen seen = kernelScan(kernel, bytes);
        ASSERT_EQ(describe(seen.result), describe(expected.result)) << what;
        ASSERT_EQ(seen.ends, expected.ends) << what;
        ASSERT_EQ(seen.empty, expected.empty) << what;
        for (std::size_t cut = place - 1; cut <= place + oddity.size() + 1; ++cut)
          ASSERT_EQ(describe(scanInPieces(kernel, bytes, {cut})), describe(expected.result))
              << what << ", cut at " << cut;
      }
    }
  }
}

#if PAGINUM_SCAN_X86
// The tests hold every kernel that the processor runs against the line rules: on a processor
// with a kernel's instructions (as the host lists them), that kernel must be among them.
TEST(LineScanKernels, RunWhereTheProcessorHasTheirInstructions) {
  std::ifstream processors("/proc/cpuinfo");
  std::string line;
  while (std::getline(processors, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.rfind("flags", 0) != 0) GTEST_SKIP() << "the host lists no processor flags";
  std::istringstream words(line);
  std::set<std::string> flags{std::istream_iterator<std::string>(words), {}};
  const bool avx2 = flags.count("avx2") && flags.count("bmi1") && flags.count("abm");
  const bool avx512 =
      avx2 && flags.count("avx512f") && flags.count("avx512bw") && flags.count("popcnt");
  EXPECT_EQ(scanKernelAvailable(ScanKernel::avx2), avx2) << line;
  EXPECT_EQ(scanKernelAvailable(ScanKernel::avx512), avx512) << line;
}

// The lines, and the empty ones among them, that the line rules end in the block at start.
SimpleBlock linesEndingIn(const Seen& seen, std::size_t start) {
  SimpleBlock block{};
  for (std::size_t k = 0; k < seen.ends.size(); ++k) {
    if (seen.ends[k] >= start && seen.ends[k] < start + simpleBlockBytes) {
      ++block.lines;
      block.emptyLines += seen.empty[k];
    }
  }
  return block;
}

TEST_P(KernelScan, CountsPlainTextBlocksWhole) {
  if (kernel == ScanKernel::portable) GTEST_SKIP() << "the portable kernel counts no block whole";
  // Plain text, wherever a block of it starts: counted whole, as the lines the rules end in it.
  std::mt19937_64 random(99);
  const Bytes text = plainText(random, 64 * 1024, 0);
  const Seen seen = referenceScan(text);
  for (std::size_t start = 1; start + simpleBlockBytes <= text.size(); start += 61) {
    SimpleBlock block{};
    ASSERT_TRUE(countSimpleBlockWith(kernel, text.data() + start, block)) << "block at " << start;
    const SimpleBlock expected = linesEndingIn(seen, start);
    EXPECT_EQ(block.lines, expected.lines) << "block at " << start;
    EXPECT_EQ(block.emptyLines, expected.emptyLines) << "block at " << start;
    EXPECT_EQ(block.lastByte, text[start + simpleBlockBytes - 1]) << "block at " << start;
  }

  // One byte of every value at chosen places of a block of long lines: a NUL, a 0x1A or an LF
  // after anything but a CR leaves the block to the word logic; with any other byte it is
  // still plain, and its counts are the rules' ones.
  Bytes bytes = bytesOf("ab");  // the block starts after these
  bytes.insert(bytes.end(), simpleBlockBytes, 'x');
  for (std::size_t lineEnd : {100, 300}) {
    bytes[2 + lineEnd] = CR;
    bytes[2 + lineEnd + 1] = LF;
  }
  bytes.insert(bytes.end(), {CR, LF, 'z'});
  for (std::size_t place : {0, 1, 101, 102, 200, 511, 512, 1000, 2047}) {
    for (int value = 0; value < 256; ++value) {
      Bytes changed = bytes;
      changed[2 + place] = static_cast<std::uint8_t>(value);
      const bool plain =
          value != NUL && value != EOFMARK && (value != LF || changed[1 + place] == CR);
      SimpleBlock block{};
      const std::string what = "byte " + std::to_string(value) + " at " + std::to_string(place);
      ASSERT_EQ(countSimpleBlockWith(kernel, changed.data() + 2, block), plain) << what;
      if (!plain) continue;
      const SimpleBlock expected = linesEndingIn(referenceScan(changed), 2);
      EXPECT_EQ(block.lines, expected.lines) << what;
      EXPECT_EQ(block.emptyLines, expected.emptyLines) << what;
      EXPECT_EQ(block.lastByte, changed[1 + simpleBlockBytes]) << what;
    }
  }
}
#endif

TEST_P(KernelScan, GivesUpOnALongLineWithoutReadingOn) {
  // A line ended by LFs alone that runs into bytes no one may read: the scan must stop on the
  // line's length long before it reaches them.
  const std::size_t readable = 128 * 1024, size = 4 * 1024 * 1024;
#ifdef _WIN32
  void* mapped = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(mapped, nullptr);
#else
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
#endif
  auto* bytes = static_cast<std::uint8_t*>(mapped);
  for (std::size_t at = 0; at < readable; ++at) bytes[at] = at % 50 == 49 ? LF : 'x';
#ifdef _WIN32
  DWORD before = 0;
  ASSERT_TRUE(VirtualProtect(bytes + readable, size - readable, PAGE_NOACCESS, &before));
#else
  ASSERT_EQ(mprotect(bytes + readable, size - readable, PROT_NONE), 0);
#endif
  const ScanResult result = scanLineWordsWith(kernel, bytes, size, nullptr, nullptr);
  EXPECT_EQ(describe(result), describe({0, 0, 0, ScanStop::longLine}));
#ifdef _WIN32
  VirtualFree(mapped, 0, MEM_RELEASE);
#else
  munmap(mapped, size);
#endif
}

#ifndef _WIN32

// Bytes that turn to zeros under a running scan, as those of a mapped file cut short meanwhile
// do: the first load from `trigger` on maps zero pages over the whole range, blocks counted
// already among them, and a load from the page before the range means the scan left it.
namespace vanishing {
std::uint8_t* range = nullptr;
std::size_t rangeSize = 0;
std::uint8_t* trigger = nullptr;
sigjmp_buf leftTheRange;

void fault(int, siginfo_t* info, void*) {
  auto* at = static_cast<std::uint8_t*>(info->si_addr);
  if (at >= trigger && at < range + rangeSize &&
      mmap(range, rangeSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
          MAP_FAILED)
    return;
  siglongjmp(leftTheRange, 1);
}
}  // namespace vanishing

#endif

TEST_P(KernelScan, StaysInItsRangeWhenItsBytesTurnToZeros) {
#ifdef _WIN32
  GTEST_SKIP() << "pages mapped over a running scan from a signal handler: a POSIX host's";
#else
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t pages = 8, triggerPage = 5;
  std::mt19937_64 random(31);
  const Bytes text = plainText(random, pages * page, 0);
  // A page no one may read, then the range.
  void* mapped =
      mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  vanishing::range = static_cast<std::uint8_t*>(mapped) + page;
  vanishing::rangeSize = pages * page;
  vanishing::trigger = vanishing::range + triggerPage * page;
  std::memcpy(vanishing::range, text.data(), pages * page);
  ASSERT_EQ(mprotect(mapped, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(vanishing::trigger, (pages - triggerPage) * page, PROT_NONE), 0);
  struct sigaction action {
  }, before{};
  action.sa_sigaction = vanishing::fault;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &action, &before), 0);
  ScanResult result;
  const bool left = sigsetjmp(vanishing::leftTheRange, 1) != 0;
  if (!left)
    result = scanLineWordsWith(kernel, vanishing::range, vanishing::rangeSize, nullptr, nullptr);
  sigaction(SIGSEGV, &before, nullptr);
  munmap(mapped, (pages + 1) * page);
  ASSERT_FALSE(left) << "the scan read before its range";

  // The lines ended before the bytes turned count, and the scan hands back no byte of them
  // and none past the turn.
  const Bytes untouched(text.begin(), text.begin() + triggerPage * page);
  const Seen seen = referenceScan(untouched);
  EXPECT_EQ(result.lines, seen.result.lines);
  EXPECT_EQ(result.emptyLines, seen.result.emptyLines);
  EXPECT_GE(result.consumed, seen.result.consumed);
  EXPECT_LE(result.consumed, triggerPage * page);
  EXPECT_EQ(scanStopName(result.stop), scanStopName(ScanStop::rangeEnd));
#endif
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelScan, testing::ValuesIn(scanKernels),
                         [](const testing::TestParamInfo<ScanKernel>& kernel) {
                           return std::string(scanKernelName(kernel.param));
                         });

}  // namespace
}  // namespace paginum
