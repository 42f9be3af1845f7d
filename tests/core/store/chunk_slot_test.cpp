// The render thread's side of a streamed stem, without a store: chunk slots
// of made-up samples behind StreamedFrames::frame_at.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "core/mixer/pcm_source.h"
#include "core/rt/chunk_slot.h"

namespace mirelon::core {
namespace {

// Frame f of chunk k holds (k * 1000 + f % 1000, -(k * 1000 + f % 1000)).
std::unique_ptr<std::int16_t[]> chunk_samples(std::uint64_t chunk, std::uint64_t frames) {
  auto samples = std::make_unique<std::int16_t[]>(2 * frames);
  for (std::uint64_t f = 0; f < frames; ++f) {
    const auto value = static_cast<std::int16_t>(chunk * 1000 + f % 1000);
    samples[2 * f] = value;
    samples[2 * f + 1] = static_cast<std::int16_t>(-value);
  }
  return samples;
}

StereoFrame expected_frame(std::uint64_t frame) {
  const auto value = static_cast<float>((frame / 32768) * 1000 + (frame % 32768) % 1000);
  return {value / 32767.0f, -value / 32767.0f};
}

class MadeUpStream final : public StreamedFrames {
 public:
  explicit MadeUpStream(std::uint64_t frames) : StreamedFrames(frames, 48000) {}
  ChunkSlots& table() { return slots(); }
  std::uint64_t load_chunk(std::uint64_t, std::span<float>) const override { return 0; }
};

TEST(ChunkSlotTest, AFrameIsServedOnlyByASlotWhoseTagsLowHalfNamesItsChunk) {
  auto stream = std::make_unique<MadeUpStream>(100000);
  MadeUpStream& slots = *stream;
  auto source = PcmSource::streamed(std::move(stream));
  ASSERT_EQ(slots.table().size(), 4u);  // ceil(100000 / 32768)

  // The high half of a tag is free for a loader's own use.
  ASSERT_TRUE(slots.table()[2].fill((std::uint64_t{7} << 32) | StreamedFrames::chunk_tag(1), chunk_samples(1, 32768)));
  EXPECT_EQ(source->frame_at(32768 + 5), expected_frame(32768 + 5));
  EXPECT_EQ(source->frame_at(65535), expected_frame(65535));
  EXPECT_EQ(source->frame_at(5), StereoFrame{});
  EXPECT_EQ(slots.misses(), 1u);

  // The last chunk is short: 100000 - 98304 = 1696 frames.
  ASSERT_TRUE(slots.table()[0].fill(StreamedFrames::chunk_tag(3), chunk_samples(3, 1696)));
  EXPECT_EQ(source->frame_at(99999), expected_frame(99999));
  EXPECT_EQ(source->frame_at(100000), StereoFrame{});
  EXPECT_EQ(slots.misses(), 1u);
}

TEST(ChunkSlotTest, ACellIsSetOnceAndKeepsItsFirstSamples) {
  ChunkSlot slot;
  EXPECT_EQ(slot.tag(), ChunkSlot::kEmptyTag);
  EXPECT_EQ(slot.samples(), nullptr);
  ASSERT_TRUE(slot.fill(4, chunk_samples(2, 10)));
  const std::int16_t* first = slot.samples();
  EXPECT_FALSE(slot.fill(6, chunk_samples(3, 10)));  // freed, not leaked
  EXPECT_EQ(slot.samples(), first);
  EXPECT_EQ(slot.tag(), 4u);
  EXPECT_EQ(first[0], 2000);
}

}  // namespace
}  // namespace mirelon::core
