// Chunk slots published on one thread and read on another, as a loader and
// the render thread would: a reader that sees a slot's tag sees its samples
// whole. Run under ThreadSanitizer in CI.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "core/rt/chunk_slot.h"

namespace mirelon::core {
namespace {

constexpr std::size_t kSlots = 24;
constexpr std::size_t kSamples = 4096;

TEST(ChunkSlotThreadedTest, AReaderThatSeesTheTagSeesEverySample) {
  ChunkSlots slots(kSlots);
  std::atomic<bool> torn{false};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::size_t seen = 0;
    while (seen < kSlots) {
      const bool all_filled = done.load();  // before the pass: every fill is seen in it
      seen = 0;
      for (std::size_t i = 0; i < kSlots; ++i) {
        const std::uint64_t tag = slots[i].tag();
        if (tag == ChunkSlot::kEmptyTag) continue;
        const std::int16_t* samples = slots[i].samples();
        if (samples == nullptr) {
          torn = true;
          continue;
        }
        ++seen;
        for (std::size_t s = 0; s < kSamples; ++s) {
          if (samples[s] != static_cast<std::int16_t>(tag + s)) torn = true;
        }
      }
      if (all_filled && seen < kSlots) torn = true;
    }
  });
  for (std::size_t i = 0; i < kSlots; ++i) {
    auto samples = std::make_unique<std::int16_t[]>(kSamples);
    for (std::size_t s = 0; s < kSamples; ++s) samples[s] = static_cast<std::int16_t>(2 * i + s);
    ASSERT_TRUE(slots[i].fill(2 * i, std::move(samples)));
  }
  done = true;
  reader.join();
  EXPECT_FALSE(torn.load());
}

}  // namespace
}  // namespace mirelon::core
