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
  const std::uint64_t nonZero =
      ((differ & everyByte(0x7F)) + everyByte(0x7F)) | differ;  // high bit set where unequal
  const std::uint64_t hits = (~nonZero & everyByte(0x80)) >> 7;
  return (hits * 0x0102040810204080ull) >> 56;  // gathers byte k's flag into bit k
}

bool sortBytesPortable(const std::uint8_t* bytes, std::size_t words, BlockMasks& masks) {
  bool marked = false;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t crBits = 0, lfBits = 0, nulBits = 0, markerBits = 0;
    for (unsigned g = 0; g < 8; ++g, bytes += 8) {
      std::uint64_t group;
      std::memcpy(&group, bytes, sizeof group);
      if constexpr (std::endian::native == std::endian::big) group = __builtin_bswap64(group);
      const unsigned shift = 8 * g;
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

ScanResult scanPortable(const std::uint8_t* data, std::size_t size, std::uint64_t maxLines,
                        LineWordSink sink, void* context, bool afterLineEnd) {
  if (sink)
    return scanWith<true>(sortBytesPortable, data, size, maxLines, sink, context, afterLineEnd);
  return scanWith<false>(sortBytesPortable, data, size, maxLines, sink, context, afterLineEnd);
}

bool avx2Runs() {
#if PAGINUM_SCAN_X86
  return avx2KernelRuns();
#else
  return false;
#endif
}

}  // namespace

bool scanKernelAvailable(ScanKernel kernel) {
  return kernel == ScanKernel::portable || (kernel == ScanKernel::avx2 && avx2Runs());
}

ScanResult scanLineWordsWith([[maybe_unused]] ScanKernel kernel, const std::uint8_t* data,
                             std::size_t size, std::uint64_t maxLines, LineWordSink sink,
                             void* context, bool afterLineEnd) {
#if PAGINUM_SCAN_X86
  if (kernel == ScanKernel::avx2 && avx2Runs())
    return scanLineWordsAvx2(data, size, maxLines, sink, context, afterLineEnd);
#endif
  return scanPortable(data, size, maxLines, sink, context, afterLineEnd);
}

ScanResult scanLineWords(const std::uint8_t* data, std::size_t size, std::uint64_t maxLines,
                         LineWordSink sink, void* context, bool afterLineEnd) {
  const ScanKernel fastest = avx2Runs() ? ScanKernel::avx2 : ScanKernel::portable;
  return scanLineWordsWith(fastest, data, size, maxLines, sink, context, afterLineEnd);
}

ScanResult scanCompleteLines(const std::uint8_t* data, std::size_t size, std::uint64_t maxLines,
                             bool afterLineEnd) {
  return scanLineWords(data, size, maxLines, nullptr, nullptr, afterLineEnd);
}

}  // namespace paginum
