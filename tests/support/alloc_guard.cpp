/*
 * Replaces the global operator new and delete family so every allocation and free on a thread
 * passes through per-thread state. Each call bumps the thread's counter and aborts the process
 * while a NoAllocationScope is live on that thread. Plain and nothrow forms go through allocate,
 * aligned forms through allocate_aligned, and all deletes through release.
 * FailLargeAllocationsScope sets a per-thread size limit and restores the previous one when it
 * ends, so scopes nest.
 */
#include "tests/support/alloc_guard.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// A depth rather than a flag, so nested NoAllocationScopes stay armed until the outermost one
// ends.
thread_local int t_armed = 0;
thread_local unsigned long t_count = 0;
// The largest size_t by default, so no request can exceed the limit.
thread_local std::size_t t_fail_above = static_cast<std::size_t>(-1);

void note_allocation(const char* what) {
  ++t_count;
  if (t_armed > 0) {
    t_armed = 0;  // let the report itself allocate if it must
    std::fprintf(stderr, "alloc_guard: %s inside a NoAllocationScope\n", what);
    std::abort();
  }
}

void* allocate(std::size_t size) {
  note_allocation("operator new");
  if (size > t_fail_above) throw std::bad_alloc();
  // operator new must return a non-null pointer even for zero bytes, and malloc(0) may return
  // null, which would read as failure below.
  if (size == 0) size = 1;
  void* p = std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  note_allocation("aligned operator new");
  if (size > t_fail_above) throw std::bad_alloc();
  if (size == 0) size = 1;
  void* p = std::aligned_alloc(static_cast<std::size_t>(align),
                               (size + static_cast<std::size_t>(align) - 1) &
                                   ~(static_cast<std::size_t>(align) - 1));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) {
  // Deleting null does nothing and is not counted.
  if (p == nullptr) return;
  note_allocation("operator delete");
  std::free(p);
}

}  // namespace

namespace mirelon::test {

NoAllocationScope::NoAllocationScope() { ++t_armed; }
NoAllocationScope::~NoAllocationScope() { --t_armed; }
unsigned long allocation_count_this_thread() { return t_count; }

FailLargeAllocationsScope::FailLargeAllocationsScope(std::size_t bytes) : previous_(t_fail_above) {
  t_fail_above = bytes;
}
FailLargeAllocationsScope::~FailLargeAllocationsScope() { t_fail_above = previous_; }

}  // namespace mirelon::test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    // The nothrow forms turn a bad_alloc from the size limit or from malloc into null; an armed
    // guard still aborts first.
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
