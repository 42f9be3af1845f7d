#pragma once
// An allocator for buffers that are written whole right after they are
// made: growing a vector of trivial values with it leaves the new values
// unwritten instead of zeroing them first, which a buffer of megabytes that
// a decoder fills at once does not need.

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace mirelon::core {

template <class T>
class UninitializedAllocator : public std::allocator<T> {
 public:
  using value_type = T;

  UninitializedAllocator() noexcept = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}  // NOLINT: rebinding

  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0 && std::is_trivially_default_constructible_v<U>) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
};

}  // namespace mirelon::core
