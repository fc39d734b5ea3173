#pragma once

#include "services/files/line_scan.h"

// What the scanner's tests and benchmarks reach that the program does not: each kernel by name.
namespace paginum {

// The ways of sorting bytes into masks; scanCompleteLines picks the first the processor runs.
// Only the portable kernel is built for every processor; a kernel that scanKernelAvailable
// denies (not built for this processor, or not run by it) is taken as the portable one.
enum class ScanKernel { avx2, portable };
bool scanKernelAvailable(ScanKernel kernel);
ScanResult scanLineWordsWith(ScanKernel kernel, const std::uint8_t* data, std::size_t size,
                             std::uint64_t maxLines, LineWordSink sink, void* context,
                             bool afterLineEnd = false);

}  // namespace paginum
