/*
 * Counts the lines in a byte range on any processor and picks which kernel does the counting. A
 * kernel sorts bytes into one 64-bit mask per kind of byte, and scanWith, shared by all kernels,
 * turns those masks into line ends. The public scans reach their kernel through scanWithKernel,
 * which relies on its callers to pass one that the processor can run.
 */
#include "services/files/line_scan.h"

#include <bit>
#include <cstring>

#include "services/files/line_scan_testing.h"
#include "services/files/line_scan_words.h"
#if PAGINUM_SCAN_X86
#include "services/files/line_scan_x86.h"
#endif

// The portable kernel, for every processor, and the choice among the kernels this build has.

namespace paginum {
namespace {

constexpr std::uint64_t everyByte(std::uint8_t value) {
  return 0x0101010101010101ull * value;
}

// One bit per byte of an 8-byte group that equals the pattern's byte.
inline std::uint64_t equalBytes(std::uint64_t group, std::uint64_t pattern) {
  const std::uint64_t differ = group ^ pattern;
  // 0x7F + 0x7F is 0xFE, so no sum carries into the next byte and each byte's flag is exact.
  const std::uint64_t nonZero =
      ((differ & everyByte(0x7F)) + everyByte(0x7F)) | differ;  // high bit set where unequal
  const std::uint64_t hits = (~nonZero & everyByte(0x80)) >> 7;
  // Flags in bytes 0 and 2 (bits 0 and 16) come out as binary 101; no two partial products share a
  // bit, so nothing carries into the result.
  return (hits * 0x0102040810204080ull) >> 56;  // gathers byte k's flag into bit k
}

bool sortBytesPortable(const std::uint8_t* bytes, std::size_t words, BlockMasks& masks) {
  bool marked = false;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t crBits = 0, lfBits = 0, nulBits = 0, markerBits = 0;
    for (unsigned g = 0; g < 8; ++g, bytes += 8) {
      std::uint64_t group;
      std::memcpy(&group, bytes, sizeof group);
      // Puts the byte at the lowest address in the low bits, so that mask bits follow the order of
      // the data.
      if constexpr (std::endian::native == std::endian::big) group = __builtin_bswap64(group);
      const unsigned shift = 8 * g;
      // Group 3 shifts by 24, so its byte 2 becomes bit 26 of the word.
      crBits |= equalBytes(group, everyByte(cr)) << shift;
      lfBits |= equalBytes(group, everyByte(lf)) << shift;
      nulBits |= equalBytes(group, everyByte(nul)) << shift;
      markerBits |= equalBytes(group, everyByte(endMarker)) << shift;
    }
    masks.cr[w] = crBits;
    masks.lf[w] = lfBits;
    masks.nul[w] = nulBits;
    masks.marker[w] = markerBits;
    marked |= markerBits != 0;
  }
  return marked;
}

ScanResult scanPortable(const std::uint8_t* data, std::size_t size, LineWordSink sink,
                        void* context, bool afterLineEnd) {
  // The sink is tested once per scan, not once per word.
  if (sink) return scanWith<true>(sortBytesPortable, data, size, sink, context, afterLineEnd);
  return scanWith<false>(sortBytesPortable, data, size, sink, context, afterLineEnd);
}

ScanResult scanWithKernel(ScanKernel kernel, const std::uint8_t* data, std::size_t size,
                          LineWordSink sink, void* context, bool afterLineEnd) {
  switch (kernel) {
#if PAGINUM_SCAN_X86
    case ScanKernel::avx512:
      return scanLineWordsAvx512(data, size, sink, context, afterLineEnd);
    case ScanKernel::avx2:
      return scanLineWordsAvx2(data, size, sink, context, afterLineEnd);
#endif
    // Also takes the x86 kernels' names in a build that lacks their cases.
    default:
      return scanPortable(data, size, sink, context, afterLineEnd);
  }
}

// The fastest kernel the processor runs, chosen at the first scan.
ScanKernel fastestKernel() {
  // Initialized once, even when several threads make their first scan together.
  static const ScanKernel fastest = [] {
    for (const ScanKernel kernel : scanKernels)
      if (scanKernelAvailable(kernel)) return kernel;
    return ScanKernel::portable;
  }();
  return fastest;
}

}  // namespace

bool scanKernelAvailable(ScanKernel kernel) {
#if PAGINUM_SCAN_X86
  const X86Kernels run = x86KernelsThatRun();
  if (kernel == ScanKernel::avx512) return run.avx512;
  if (kernel == ScanKernel::avx2) return run.avx2;
#endif
  return kernel == ScanKernel::portable;
}

ScanResult scanLineWordsWith(ScanKernel kernel, const std::uint8_t* data, std::size_t size,
                             LineWordSink sink, void* context, bool afterLineEnd) {
  // Running a kernel the processor lacks would fault on an illegal instruction.
  if (!scanKernelAvailable(kernel)) kernel = ScanKernel::portable;
  return scanWithKernel(kernel, data, size, sink, context, afterLineEnd);
}

ScanResult scanLineWords(const std::uint8_t* data, std::size_t size, LineWordSink sink,
                         void* context, bool afterLineEnd) {
  return scanWithKernel(fastestKernel(), data, size, sink, context, afterLineEnd);
}

ScanResult scanCompleteLines(const std::uint8_t* data, std::size_t size, bool afterLineEnd) {
  // Without a sink, the x86 kernels may count simple blocks whole.
  return scanLineWords(data, size, nullptr, nullptr, afterLineEnd);
}

}  // namespace paginum
