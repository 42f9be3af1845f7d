// The streamed reader: frames from its slots on the render path (silence
// and a miss when no slot holds the chunk), slots filled by the one fill
// operation, and ranges decoded by load_chunk a block at a time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "core/store/pcm_entry_format.h"
#include "core/store/pcm_store.h"
#include "tests/core/store/memory_file.h"
#include "tests/core/store/store_fixture.h"
#include "tests/support/alloc_guard.h"

namespace mirelon::core {
namespace {

using test::TempFolder;

StereoFrame frame_of(const std::vector<float>& samples, std::uint64_t frame) {
  return {samples[2 * frame], samples[2 * frame + 1]};
}

TEST(StreamedPcmTest, SlotsFollowTheChunksUpToTwentyFour) {
  EXPECT_EQ(StreamedFrames::slot_count(1), 1u);
  EXPECT_EQ(StreamedFrames::slot_count(32768), 1u);
  EXPECT_EQ(StreamedFrames::slot_count(32769), 2u);
  EXPECT_EQ(StreamedFrames::slot_count(24 * 32768), 24u);
  EXPECT_EQ(StreamedFrames::slot_count(24 * 32768 + 1), 24u);
}

TEST(StreamedPcmTest, WithoutLoadedSlotsEveryFrameIsSilenceAndAMiss) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  auto source = test::write_entry(store, test::identity_of(1), test::stereo_noise(70000, 1));
  const StreamedFrames* reader = source->streamed();
  ASSERT_NE(reader, nullptr);
  {
    const test::NoAllocationScope no_allocation;
    EXPECT_EQ(source->frame_at(0), StereoFrame{});
    EXPECT_EQ(source->frame_at(40000), StereoFrame{});
    EXPECT_EQ(source->frame_at(69999), StereoFrame{});
  }
  EXPECT_EQ(reader->misses(), 3u);
  // The frame count and past it: silence, but no miss.
  EXPECT_EQ(source->frame_at(70000), StereoFrame{});
  EXPECT_EQ(source->frame_at(UINT64_MAX), StereoFrame{});
  EXPECT_EQ(reader->misses(), 3u);

  EXPECT_EQ(store->miss_total(), 0u);
  source = nullptr;  // closing adds the misses to the store's total
  EXPECT_EQ(store->miss_total(), 3u);
}

TEST(StreamedPcmTest, AFilledSlotServesItsChunkAndOnlyThat) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  const auto samples = test::stereo_noise(70000, 1);
  auto source = test::write_entry(store, test::identity_of(1), samples);
  const StreamedPcm& reader = *streamed_pcm(*source);

  ASSERT_TRUE(reader.fill_slot(0, 2));  // frames 65536 to 69999
  {
    const test::NoAllocationScope no_allocation;
    EXPECT_EQ(source->frame_at(69999), frame_of(samples, 69999));
    EXPECT_EQ(source->frame_at(65536), frame_of(samples, 65536));
    EXPECT_EQ(source->frame_at(65535), StereoFrame{});  // chunk 1: a miss
  }
  EXPECT_EQ(reader.misses(), 1u);

  ASSERT_TRUE(reader.fill_slot(2, 0));
  // Found by the scan, then by the hint, and back and forth.
  for (const std::uint64_t frame : {0u, 1u, 32767u, 66000u, 5u}) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(source->frame_at(frame), frame_of(samples, frame));
  }
  EXPECT_EQ(reader.misses(), 1u);
}

TEST(StreamedPcmTest, AFillThatCannotBeDoneLeavesTheSlotsAsTheyWere) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  auto source = test::write_entry(store, test::identity_of(1), test::stereo_noise(70000, 1));
  const StreamedPcm& reader = *streamed_pcm(*source);
  ASSERT_TRUE(reader.fill_slot(0, 1));
  struct Case {
    std::size_t slot;
    std::uint64_t chunk;
    const char* text;
  };
  const Case cases[] = {{3, 0, "no slot 3"}, {1, 3, "no chunk 3"}, {0, 2, "slot 0 holds a chunk"}};
  for (const Case& c : cases) {
    auto filled = reader.fill_slot(c.slot, c.chunk);
    ASSERT_FALSE(filled);
    EXPECT_EQ(filled.error().text, c.text);
  }
  EXPECT_EQ(source->frame_at(65536), StereoFrame{});
}

// An entry of `frames` frames with the given blocks damaged on disk after
// it was written (its reader, already open, sees the damage).
struct DamagedEntry {
  TempFolder folder;
  Ref<PcmStore> store;
  std::vector<float> samples;
  Ref<PcmSource> source;

  DamagedEntry(std::uint64_t frames, std::initializer_list<std::uint64_t> damaged) {
    store = test::make_store(folder.path());
    samples.resize(2 * frames);
    for (std::uint64_t f = 0; f < frames; ++f) {
      samples[2 * f] = static_cast<float>(static_cast<std::int64_t>(f * 7 % 2001) - 1000) / 32767.0f;
      samples[2 * f + 1] = -samples[2 * f];
    }
    source = test::write_entry(store, test::identity_of(1), samples);
    const auto entry = test::entries_in(folder.path()).at(0);
    test::MemoryFile file(test::read_bytes(entry));
    const auto layout = std::move(parse_pcm_entry(file, file.size(), frames)).value();
    const int fd = ::open(entry.c_str(), O_WRONLY);
    for (const std::uint64_t block : damaged) {
      const std::uint64_t middle = (layout.index[block] + layout.index[block + 1]) / 2;
      const std::uint8_t flipped = file.bytes()[middle] ^ 0x10;
      EXPECT_EQ(::pwrite(fd, &flipped, 1, static_cast<off_t>(middle)), 1);
    }
    ::close(fd);
  }
  const StreamedPcm& reader() const { return *streamed_pcm(*source); }
};

constexpr float kUntouched = 7.0f;

TEST(StreamedPcmTest, LoadChunkDecodesOnlyTheBlocksItsRangeTouches) {
  // Blocks 8 and 10 would fail if decoded: frames 40000 to 40099 lie in
  // block 9 (36864 to 40959) alone.
  DamagedEntry entry(1000000, {8, 10});
  std::vector<float> out(200, kUntouched);
  EXPECT_EQ(entry.reader().load_chunk(40000, out), 100u);
  EXPECT_EQ(out, std::vector<float>(entry.samples.begin() + 80000, entry.samples.begin() + 80200));
}

TEST(StreamedPcmTest, LoadChunkAcrossABlockThatFailsStopsAtTheEndOfTheLastGoodBlock) {
  // Frames 40900 to 40999 need blocks 9 and 10; block 10 fails.
  DamagedEntry entry(1000000, {10});
  std::vector<float> out(200, kUntouched);
  EXPECT_EQ(entry.reader().load_chunk(40900, out), 60u);
  const std::vector<float> expected(entry.samples.begin() + 81800, entry.samples.begin() + 81920);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 120), expected);
  EXPECT_EQ(std::vector<float>(out.begin() + 120, out.end()), std::vector<float>(80, kUntouched));
}

TEST(StreamedPcmTest, LoadChunkGoesAChunkOfBlocksAtATime) {
  DamagedEntry entry(100000, {10});
  std::vector<float> out(2 * 100000, kUntouched);
  // Blocks 0 to 9 decode; block 10 (in the second batch of 8) fails.
  EXPECT_EQ(entry.reader().load_chunk(0, out), 40960u);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 81920),
            std::vector<float>(entry.samples.begin(), entry.samples.begin() + 81920));
  EXPECT_EQ(out[81920], kUntouched);
}

TEST(StreamedPcmTest, LoadChunkCopiesUpToTheEndOrTheRoomGiven) {
  DamagedEntry entry(5000, {});
  struct Case {
    std::uint64_t start;
    std::size_t room;  // samples
    std::uint64_t frames;
  };
  const Case cases[] = {{0, 10000, 5000}, {4090, 20, 10}, {4999, 100, 1}, {5000, 100, 0},
                        {UINT64_MAX, 100, 0}, {10, 1, 0}, {10, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    std::vector<float> out(c.room, kUntouched);
    ASSERT_EQ(entry.reader().load_chunk(c.start, out), c.frames);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const float expected = i < 2 * c.frames ? entry.samples[2 * c.start + i] : kUntouched;
      ASSERT_EQ(out[i], expected) << i;
    }
  }
}

}  // namespace
}  // namespace mirelon::core
