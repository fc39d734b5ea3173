/*
 * Replaces the global operator new and delete, passing requests on to malloc or the platform's
 * aligned allocator, and makes one chosen allocation of a thread fail. Constructing a
 * FailingAllocation sets a countdown, which failsNow steps at each allocation, and the destructor
 * switches it off. The state belongs to the thread and not to the object, so a second object made
 * on the same thread restarts the count for both.
 */
#include "tests/unit/failing_allocations.h"

#ifdef _WIN32
#include <malloc.h>
#endif

#include <cstdlib>
#include <new>

namespace paginum {

namespace {

// Allocations left on this thread before the one that fails; -1: none fails.
constinit thread_local long allocationsBeforeFailure = -1;
// Kept apart from the countdown, which is -1 both after the failure and when none was asked for.
// Being constinit, both can be read by an operator new that runs during static initialization.
constinit thread_local bool allocationFailed = false;

// With a countdown of 2, successive calls see 2, 1 and 0: two pass, the third fails and leaves -1,
// so later allocations succeed again.
bool failsNow() {
  if (allocationsBeforeFailure < 0) return false;
  if (allocationsBeforeFailure-- > 0) return false;
  allocationFailed = true;
  return true;
}

void* allocate(std::size_t size) {
  if (failsNow()) return nullptr;
  // malloc(0) may return null, which the callers would take for a failure.
  return std::malloc(size ? size : 1);
}

// Size 20 with alignment 16 is rounded to 35 / 16 * 16 = 32; size 0 stays 0 and is raised to one
// whole alignment below.
void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  if (failsNow()) return nullptr;
  const auto align = static_cast<std::size_t>(alignment);
  // A whole number of alignments, as aligned_alloc asks.
  const std::size_t rounded = (size + align - 1) / align * align;
#ifdef _WIN32
  return _aligned_malloc(rounded ? rounded : align, align);
#else
  return std::aligned_alloc(align, rounded ? rounded : align);
#endif
}

// Memory from _aligned_malloc must go back through _aligned_free, so the aligned deletes come here
// and the others call free.
void releaseAligned(void* bytes) {
#ifdef _WIN32
  _aligned_free(bytes);
#else
  std::free(bytes);
#endif
}

void* allocateOrThrow(std::size_t size) {
  if (void* bytes = allocate(size)) return bytes;
  throw std::bad_alloc();
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  if (void* bytes = allocateAligned(size, alignment)) return bytes;
  throw std::bad_alloc();
}

}  // namespace

FailingAllocation::FailingAllocation(std::size_t which) {
  allocationsBeforeFailure = static_cast<long>(which);
  allocationFailed = false;
}

FailingAllocation::~FailingAllocation() {
  // A count not yet used up would otherwise fail an allocation made after the object is gone.
  allocationsBeforeFailure = -1;
}

bool FailingAllocation::failed() const {
  return allocationFailed;
}

}  // namespace paginum

// Every form, so that none is left to a sanitizer's runtime, whose own would not fail as asked
// and would take memory this file gives back for its own.
void* operator new(std::size_t size) {
  return paginum::allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
  return paginum::allocateOrThrow(size);
}
// Calls allocate directly: an exception leaving a noexcept function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return paginum::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return paginum::allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return paginum::allocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return paginum::allocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return paginum::allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return paginum::allocateAligned(size, alignment);
}

void operator delete(void* bytes) noexcept {
  std::free(bytes);
}
void operator delete[](void* bytes) noexcept {
  std::free(bytes);
}
void operator delete(void* bytes, std::size_t) noexcept {
  std::free(bytes);
}
void operator delete[](void* bytes, std::size_t) noexcept {
  std::free(bytes);
}
// Runs when a constructor throws inside a nothrow new expression.
void operator delete(void* bytes, const std::nothrow_t&) noexcept {
  std::free(bytes);
}
void operator delete[](void* bytes, const std::nothrow_t&) noexcept {
  std::free(bytes);
}
void operator delete(void* bytes, std::align_val_t) noexcept {
  paginum::releaseAligned(bytes);
}
void operator delete[](void* bytes, std::align_val_t) noexcept {
  paginum::releaseAligned(bytes);
}
void operator delete(void* bytes, std::size_t, std::align_val_t) noexcept {
  paginum::releaseAligned(bytes);
}
void operator delete[](void* bytes, std::size_t, std::align_val_t) noexcept {
  paginum::releaseAligned(bytes);
}
void operator delete(void* bytes, std::align_val_t, const std::nothrow_t&) noexcept {
  paginum::releaseAligned(bytes);
}
void operator delete[](void* bytes, std::align_val_t, const std::nothrow_t&) noexcept {
  paginum::releaseAligned(bytes);
}
