#pragma once
// The slots of decoded audio that the render thread reads without locking:
// how a stem streamed from the prepared-stem store reaches the mixer.
//
// A slot is a tag, naming the chunk it holds, and a set-once cell holding
// that chunk's interleaved 16-bit samples. A filler writes every sample
// first, publishes the cell (release), then the tag (release); a reader
// loads the tag and the cell with acquire, so a cell it sees complete shows
// all of its samples. Once set, a cell's samples never change and live
// until the slot goes (never on the render thread), so a reader that checks
// the tag again after reading can never take samples of another chunk.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace mirelon::core {

class ChunkSlot {
 public:
  // The tag of a slot that holds no chunk (its low half is odd, so it never
  // names a chunk: chunk k's tag has 2k in its low 32 bits).
  static constexpr std::uint64_t kEmptyTag = ~std::uint64_t{0};

  ChunkSlot() noexcept = default;
  ChunkSlot(const ChunkSlot&) = delete;
  ChunkSlot& operator=(const ChunkSlot&) = delete;
  // Frees the cell's samples; never on the render thread.
  ~ChunkSlot();

  // Any thread, the render thread included; never blocks.
  std::uint64_t tag() const noexcept { return tag_.load(std::memory_order_acquire); }

  // Any thread, the render thread included; never blocks. The cell's
  // samples once it is complete, with every sample written before fill();
  // null until then.
  const std::int16_t* samples() const noexcept { return cell_.load(std::memory_order_acquire); }

  // Any thread but the render thread; never blocks. Sets the cell to
  // `samples` (all written already), then the tag to `tag`. False when the
  // cell was set before: the slot keeps its chunk and `samples` is freed.
  bool fill(std::uint64_t tag, std::unique_ptr<std::int16_t[]> samples) noexcept;

 private:
  std::atomic<std::uint64_t> tag_{kEmptyTag};
  std::atomic<std::int16_t*> cell_{nullptr};
};

// The fixed list of slots of one streamed stem, with the render thread's
// hint (the slot that served the last frame) and the count of frames that
// no slot could serve.
class ChunkSlots {
 public:
  // Any thread but the render thread: allocates `count` empty slots (throws
  // std::bad_alloc like new).
  explicit ChunkSlots(std::size_t count);

  std::size_t size() const noexcept { return count_; }
  const ChunkSlot& operator[](std::size_t index) const noexcept { return slots_[index]; }
  ChunkSlot& operator[](std::size_t index) noexcept { return slots_[index]; }

  // The render thread, its only writer; never blocks.
  std::size_t hint() const noexcept { return hint_.load(std::memory_order_relaxed); }
  void set_hint(std::size_t index) const noexcept { hint_.store(index, std::memory_order_relaxed); }

  // Any thread; never blocks.
  void count_miss() const noexcept { misses_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t misses() const noexcept { return misses_.load(std::memory_order_relaxed); }

 private:
  std::unique_ptr<ChunkSlot[]> slots_;
  std::size_t count_;
  mutable std::atomic<std::size_t> hint_{0};
  mutable std::atomic<std::uint64_t> misses_{0};
};

}  // namespace mirelon::core
