#pragma once
// A bounded, wait-free, first-in-first-out queue with one producer and one
// consumer: the mixer's retire queue (the render thread pushes, the
// housekeeping thread pops). Boost.Lockfree's ring buffer does the work; its
// storage sits inside the object, so nothing is allocated after construction.

#include <cstddef>
#include <type_traits>

#include <boost/lockfree/spsc_queue.hpp>

namespace mirelon::core {

// `Drop` is called on every value still queued when the queue is destroyed.
template <class T, std::size_t kCapacity, class Drop>
class SpscQueue {
  static_assert(std::is_trivially_copyable_v<T>, "queue values are copied as bytes");

 public:
  static constexpr std::size_t capacity = kCapacity;

  SpscQueue() = default;
  SpscQueue(const SpscQueue&) = delete;
  SpscQueue& operator=(const SpscQueue&) = delete;

  // Whoever lets go of the queue last: drops every value still in it.
  ~SpscQueue() {
    T value;
    while (try_pop(value)) Drop{}(value);
  }

  // The producer thread only; never blocks or allocates. False when full:
  // the value still belongs to the caller.
  bool try_push(const T& value) noexcept { return ring_.push(value); }

  // The consumer thread only; never blocks or allocates. False when empty.
  bool try_pop(T& out) noexcept { return ring_.pop(out); }

 private:
  boost::lockfree::spsc_queue<T, boost::lockfree::capacity<kCapacity>> ring_;
};

}  // namespace mirelon::core
