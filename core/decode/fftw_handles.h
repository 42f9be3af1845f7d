#pragma once
// FFTW's handles, each owned by a std::unique_ptr with a deleter declared
// here once: buffers from fftwf_malloc (aligned for FFTW's SIMD code, which a
// plan executed on new arrays relies on) and plans.

#include <fftw3.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace mirelon::core {

struct FftwFree {
  void operator()(void* memory) const noexcept { fftwf_free(memory); }
};

template <class T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;

// An aligned, zero-filled buffer of `count` elements; empty when the memory
// cannot be had (or the byte count would overflow).
template <class T>
FftwBuffer<T> fftw_zeroed_buffer(std::size_t count) noexcept {
  static_assert(std::is_trivial_v<T>);
  if (count == 0 || count > static_cast<std::size_t>(-1) / sizeof(T)) return nullptr;
  void* memory = fftwf_malloc(count * sizeof(T));
  if (memory == nullptr) return nullptr;
  std::memset(memory, 0, count * sizeof(T));
  return FftwBuffer<T>(static_cast<T*>(memory));
}

// Destroys a plan under the planner lock (FFTW's plan creation and
// destruction are not thread-safe; executing a plan is).
struct FftwPlanDestroy {
  void operator()(fftwf_plan plan) const noexcept;
};

using FftwPlanPtr = std::unique_ptr<fftwf_plan_s, FftwPlanDestroy>;

}  // namespace mirelon::core
