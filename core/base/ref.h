#pragma once
// Intrusive reference counting for the immutable sounds that the engine and
// the mixer share (prepared audio, click tracks, cue clips).
//
// An intrusive count lets one reference travel as a plain pointer inside a
// trivially copyable mixer command: Ref::release() hands the reference over
// as a raw pointer and Ref::adopt() takes it back, with no allocation on
// either side.

#include <atomic>
#include <cstdint>
#include <utility>

namespace mirelon::core {

// Base of every shared sound. The count starts at 1, owned by the Ref that
// make_ref returns.
template <class T>
class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  // For tests and diagnostics only: the count at this instant.
  std::uint32_t ref_count_for_testing() const noexcept {
    return refs_.load(std::memory_order_relaxed);
  }

 protected:
  ~RefCounted() = default;

 private:
  template <class U>
  friend class Ref;

  void add_ref() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // True when this was the last reference.
  bool drop_ref() const noexcept { return refs_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

  mutable std::atomic<std::uint32_t> refs_{1};
};

template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}  // NOLINT: implicit like a pointer
  Ref(const Ref& other) noexcept : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->add_ref();
  }
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ~Ref() { reset(); }

  Ref& operator=(Ref other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  // Takes over one reference that release() gave away.
  static Ref adopt(T* raw) noexcept {
    Ref ref;
    ref.ptr_ = raw;
    return ref;
  }

  // Gives this reference away as a raw pointer (to travel in a mixer command
  // or a retired record); this Ref becomes empty.
  [[nodiscard]] T* release() noexcept { return std::exchange(ptr_, nullptr); }

  void reset() noexcept {
    if (T* p = std::exchange(ptr_, nullptr); p != nullptr && p->drop_ref()) delete p;
  }

  T* get() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.ptr_ == b.ptr_; }
  friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.ptr_ == nullptr; }

 private:
  T* ptr_ = nullptr;
};

// Builds a shared object; the answer holds its only reference. Throws
// std::bad_alloc like new; callers on outside input catch it at their edge.
template <class T, class... Args>
Ref<T> make_ref(Args&&... args) {
  return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

}  // namespace mirelon::core
