#pragma once

// The scanning kernel for x86-64 processors with AVX2, BMI and LZCNT; built on x86-64 only.

#include <cstddef>
#include <cstdint>

#include "services/files/line_scan.h"
#include "services/files/line_scan_words.h"

namespace paginum {

// Whether this processor runs the kernel.
bool avx2KernelRuns();

// scanLineWords with the AVX2 kernel, which counts simple blocks whole when it has neither a
// sink nor a line limit.
ScanResult scanLineWordsAvx2(const std::uint8_t* data, std::size_t size, std::uint64_t maxLines,
                             LineWordSink sink, void* context, bool afterLineEnd);

// The kernel's test of a simple block at bytes (bytes[-1] readable), with its counts when it
// is one.
bool countSimpleBlockAvx2(const std::uint8_t* bytes, SimpleBlock& block);

}  // namespace paginum
