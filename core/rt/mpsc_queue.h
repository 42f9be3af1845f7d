#pragma once
// A bounded, lock-free, first-in-first-out queue of trivially copyable values
// with many producers and one consumer: the mixer's command queue.
//
// Each cell carries a sequence number (Dmitry Vyukov's bounded queue): a
// producer claims a cell by advancing the enqueue counter, copies its value
// in and then publishes the cell with a release store; the consumer sees the
// value only after that store. Nothing is allocated after construction.
// (Boost.Lockfree's multi-producer queue races on its free list by design,
// which ThreadSanitizer rightly reports; this one does not.)

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace mirelon::core {

// `Drop` is called on every value still queued when the queue is destroyed:
// values may own what they carry.
template <class T, std::size_t kCapacity, class Drop>
class MpscQueue {
  static_assert(std::is_trivially_copyable_v<T>, "queue values are copied as bytes");
  static_assert(std::has_single_bit(kCapacity), "the capacity is a power of two");

 public:
  static constexpr std::size_t capacity = kCapacity;

  MpscQueue() noexcept {
    for (std::size_t i = 0; i < kCapacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
  }
  MpscQueue(const MpscQueue&) = delete;
  MpscQueue& operator=(const MpscQueue&) = delete;

  // Whoever lets go of the queue last: drops every value still in it.
  ~MpscQueue() {
    T value;
    while (try_pop(value)) Drop{}(value);
  }

  // Any thread; never blocks or allocates. False when the queue is full: the
  // queue is then unchanged and the value still belongs to the caller.
  bool try_push(const T& value) noexcept {
    std::size_t position = enqueue_position_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[position & kMask];
      const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
      const auto lag = static_cast<std::intptr_t>(sequence - position);
      if (lag == 0) {
        if (enqueue_position_.compare_exchange_weak(position, position + 1,
                                                    std::memory_order_relaxed)) {
          cell.value = value;
          cell.sequence.store(position + 1, std::memory_order_release);
          return true;
        }
      } else if (lag < 0) {
        return false;  // the cell still holds a value from one lap ago: full
      } else {
        position = enqueue_position_.load(std::memory_order_relaxed);
      }
    }
  }

  // The one consumer thread only; never blocks or allocates. False when
  // nothing is ready (a value whose producer is still copying it counts as
  // not ready yet, and so does everything queued after it).
  bool try_pop(T& out) noexcept {
    Cell& cell = cells_[dequeue_position_ & kMask];
    const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
    if (static_cast<std::intptr_t>(sequence - (dequeue_position_ + 1)) < 0) return false;
    out = cell.value;
    cell.sequence.store(dequeue_position_ + kCapacity, std::memory_order_release);
    ++dequeue_position_;
    return true;
  }

 private:
  static constexpr std::size_t kMask = kCapacity - 1;
  static constexpr std::size_t kCacheLineBytes = 64;

  struct Cell {
    std::atomic<std::size_t> sequence;
    T value{};
  };

  alignas(kCacheLineBytes) std::atomic<std::size_t> enqueue_position_{0};
  alignas(kCacheLineBytes) std::size_t dequeue_position_ = 0;
  alignas(kCacheLineBytes) Cell cells_[kCapacity];
};

}  // namespace mirelon::core
