#pragma once
// Proves that a stretch of code never allocates or frees: while a guard is
// armed on a thread, any operator new or delete on that thread aborts the
// test binary with a message. Every test binary links the replacement
// operators (alloc_guard.cpp); unarmed, they only forward to malloc and free.

#include <cstddef>

namespace mirelon::test {

class NoAllocationScope {
 public:
  NoAllocationScope();
  ~NoAllocationScope();
  NoAllocationScope(const NoAllocationScope&) = delete;
  NoAllocationScope& operator=(const NoAllocationScope&) = delete;
};

// Makes every operator new of more than `bytes` on this thread throw
// std::bad_alloc while the scope lives, as a system out of memory would:
// for tests of the paths that must turn an allocation failure into an error.
class FailLargeAllocationsScope {
 public:
  explicit FailLargeAllocationsScope(std::size_t bytes);
  ~FailLargeAllocationsScope();
  FailLargeAllocationsScope(const FailLargeAllocationsScope&) = delete;
  FailLargeAllocationsScope& operator=(const FailLargeAllocationsScope&) = delete;

 private:
  std::size_t previous_;
};

// Allocations and frees seen on this thread since it started (armed or not).
unsigned long allocation_count_this_thread();

}  // namespace mirelon::test
