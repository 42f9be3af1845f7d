#pragma once
// Proves that a stretch of code never allocates or frees: while a guard is
// armed on a thread, any operator new or delete on that thread aborts the
// test binary with a message. Every test binary links the replacement
// operators (alloc_guard.cpp); unarmed, they only forward to malloc and free.

namespace mirelon::test {

class NoAllocationScope {
 public:
  NoAllocationScope();
  ~NoAllocationScope();
  NoAllocationScope(const NoAllocationScope&) = delete;
  NoAllocationScope& operator=(const NoAllocationScope&) = delete;
};

// Allocations and frees seen on this thread since it started (armed or not).
unsigned long allocation_count_this_thread();

}  // namespace mirelon::test
