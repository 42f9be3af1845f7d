#include "core/rt/chunk_slot.h"

#include <utility>

namespace mirelon::core {

ChunkSlot::~ChunkSlot() { delete[] cell_.load(std::memory_order_acquire); }

bool ChunkSlot::fill(std::uint64_t tag, std::unique_ptr<std::int16_t[]> samples) noexcept {
  std::int16_t* expected = nullptr;
  // acq_rel: the samples are published with the cell, and a losing filler
  // sees the winner's cell whole.
  if (!cell_.compare_exchange_strong(expected, samples.get(), std::memory_order_acq_rel)) return false;
  samples.release();  // the cell owns them now
  tag_.store(tag, std::memory_order_release);
  return true;
}

ChunkSlots::ChunkSlots(std::size_t count) : slots_(std::make_unique<ChunkSlot[]>(count)), count_(count) {}

}  // namespace mirelon::core
