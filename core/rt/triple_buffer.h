#pragma once
// A triple buffer: one writer hands whole values to one reader without
// either ever waiting. The writer fills the slot it holds and publishes it by
// exchanging it with the shared "newest" slot in one atomic step; the reader
// swaps its slot for the newest one when something new was published, and
// otherwise keeps the one it has. Writer and reader never touch the same
// slot, so the reader always sees a whole value.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace mirelon::core {

template <class T>
class TripleBufferWriter;
template <class T>
class TripleBufferReader;

template <class T>
class TripleBufferSlots {
 private:
  friend class TripleBufferWriter<T>;
  friend class TripleBufferReader<T>;

  // The newest slot's index, with kFresh set while the reader has not taken it.
  static constexpr std::uint8_t kFresh = 0x4;
  static constexpr std::uint8_t kIndexMask = 0x3;
  static constexpr std::size_t kCacheLineBytes = 64;

  T slots_[3]{};  // all value-initialised ("all zero" for plain records)
  alignas(kCacheLineBytes) std::atomic<std::uint8_t> newest_{1};
};

// The writing end (the render thread). Slot 0 is the writer's at the start.
template <class T>
class TripleBufferWriter {
 public:
  TripleBufferWriter() = default;
  explicit TripleBufferWriter(std::shared_ptr<TripleBufferSlots<T>> slots) noexcept
      : slots_(std::move(slots)) {}

  // Writer thread; never blocks. The slot to fill before the next publish();
  // it holds whatever was last written into it, not the last published value.
  T& slot() noexcept { return slots_->slots_[index_]; }

  // Writer thread; never blocks or allocates. Makes the filled slot the
  // newest and takes back the slot the reader is not using.
  void publish() noexcept {
    const std::uint8_t previous = slots_->newest_.exchange(
        static_cast<std::uint8_t>(index_ | TripleBufferSlots<T>::kFresh), std::memory_order_acq_rel);
    index_ = previous & TripleBufferSlots<T>::kIndexMask;
  }

  explicit operator bool() const noexcept { return slots_ != nullptr; }

 private:
  std::shared_ptr<TripleBufferSlots<T>> slots_;
  std::uint8_t index_ = 0;
};

// The reading end. Slot 2 is the reader's at the start (all zero).
template <class T>
class TripleBufferReader {
 public:
  TripleBufferReader() = default;
  explicit TripleBufferReader(std::shared_ptr<TripleBufferSlots<T>> slots) noexcept
      : slots_(std::move(slots)) {}

  // Reader thread; never blocks or allocates. The newest published value, or
  // the one read last time when nothing was published since. The reference
  // stays valid until the next read().
  const T& read() noexcept {
    if (slots_->newest_.load(std::memory_order_relaxed) & TripleBufferSlots<T>::kFresh) {
      const std::uint8_t previous = slots_->newest_.exchange(index_, std::memory_order_acq_rel);
      index_ = previous & TripleBufferSlots<T>::kIndexMask;
    }
    return slots_->slots_[index_];
  }

  // Reader thread; never blocks. True when a value was published since the
  // last read().
  bool has_new() const noexcept {
    return (slots_->newest_.load(std::memory_order_relaxed) & TripleBufferSlots<T>::kFresh) != 0;
  }

  explicit operator bool() const noexcept { return slots_ != nullptr; }

 private:
  std::shared_ptr<TripleBufferSlots<T>> slots_;
  std::uint8_t index_ = 2;
};

// Any thread; allocates the three slots (throws std::bad_alloc like new).
template <class T>
std::pair<TripleBufferWriter<T>, TripleBufferReader<T>> make_triple_buffer() {
  auto slots = std::make_shared<TripleBufferSlots<T>>();
  return {TripleBufferWriter<T>(slots), TripleBufferReader<T>(slots)};
}

}  // namespace mirelon::core
