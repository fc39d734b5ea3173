#pragma once

#include <cstddef>

// The unit tests' own operator new and delete (failing_allocations.cc): the standard library's
// behaviour, but for an allocation that a test on the same thread has asked to fail, as it would
// on a host out of memory. Nothing fails unless a test asks.
namespace paginum {

// While it lives, allocation number `which` (0: the first) that operator new makes on the
// thread that made this fails: its throwing forms throw std::bad_alloc, its nothrow forms
// return nullptr. Allocations on other threads never fail.
class FailingAllocation {
 public:
  explicit FailingAllocation(std::size_t which);
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  // Whether the allocation came, and failed.
  bool failed() const;
};

}  // namespace paginum
