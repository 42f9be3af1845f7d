/*
 * Tests SampleSink, the in-memory sink that grows its sample array when pushed and can be reserved
 * up front, and pcm_source_from_samples, which hands that array to a PcmSource. Growth is checked
 * capacity by capacity, and out-of-memory cases are forced through the allocation guards, which
 * must leave existing samples untouched and produce exact error texts.
 */
#include "core/decode/sample_sink.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/alloc_guard.h"

namespace mirelon::core {
namespace {

// Each value is start + i, so pushes that start at the running total give every sample its overall
// index, and a misplaced or dropped run shows up in the final comparison.
std::vector<float> ramp(std::size_t count, float start = 0.0f) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = start + static_cast<float>(i);
  return samples;
}

// A reservation sets the total capacity rather than adding to it, so the later, smaller request
// keeps the same array.
TEST(SampleSink, ReserveGrowsToExactlyTheSamplesAskedFor) {
  SampleSink sink;
  ASSERT_TRUE(sink.reserve(1000).ok());
  EXPECT_EQ(sink.samples().capacity(), 1000u);
  const float* array = sink.samples().data();
  ASSERT_TRUE(sink.reserve(600).ok());  // in all, not in addition: nothing to do
  EXPECT_EQ(sink.samples().capacity(), 1000u);
  ASSERT_TRUE(sink.push(ramp(1000)).ok());
  EXPECT_EQ(sink.samples().data(), array);  // filling the reservation never reallocates
  EXPECT_EQ(sink.samples().capacity(), 1000u);
}

// One growth scenario: an optional reservation (0 means none), then runs of samples, with the
// capacity expected after each run.
struct GrowthCase {
  const char* name;
  std::uint64_t reserved;
  std::vector<std::size_t> pushes;      // sample counts
  std::vector<std::size_t> capacities;  // after each push
};

class SampleSinkGrowth : public testing::TestWithParam<GrowthCase> {};

// The expected capacity is the largest of the size now needed, twice the old capacity and 4. From
// empty, pushing 2 then 2 then 2 gives max(2,0,4)=4, then 4 still fits, then max(6,8,4)=8.
TEST_P(SampleSinkGrowth, FollowsMaxOfNeededDoubledAndFour) {
  const GrowthCase& c = GetParam();
  SampleSink sink;
  if (c.reserved != 0) {
    ASSERT_TRUE(sink.reserve(c.reserved).ok());
  }
  std::vector<float> expected;
  for (std::size_t i = 0; i < c.pushes.size(); ++i) {
    const std::vector<float> run = ramp(c.pushes[i], static_cast<float>(expected.size()));
    ASSERT_TRUE(sink.push(run).ok());
    expected.insert(expected.end(), run.begin(), run.end());
    EXPECT_EQ(sink.samples().capacity(), c.capacities[i]) << "after push " << i;
  }
  EXPECT_EQ(sink.samples(), expected);
}

// After a reservation of 10, pushing 8 fits; the next 4 need 12, so capacity becomes
// max(12,20,4)=20. A first run of 1000 sets capacity 1000, and the next run doubles it to 2000.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleSinkGrowth,
    testing::Values(GrowthCase{"from_empty", 0, {2, 2, 2, 10, 40}, {4, 4, 8, 16, 56}},
                    GrowthCase{"after_a_reservation", 10, {8, 4, 2}, {10, 20, 20}},
                    GrowthCase{"a_large_first_run", 0, {1000, 2}, {1000, 2000}}),
    [](const auto& info) { return info.param.name; });

// The cap check must come before any allocation, so the capacity stays 0.
TEST(SampleSink, RefusesAReservationAboveTheCapWithoutAllocating) {
  SampleSink sink;
  const unsigned long before = test::allocation_count_this_thread();
  const Status status = sink.reserve(kMaxReservedSamples + 2);
  const unsigned long after = test::allocation_count_this_thread();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text, "out of memory: cannot reserve 8192 MB for the stem's samples");
  EXPECT_EQ(sink.samples().capacity(), 0u);
  // Only the error text itself was allocated.
  EXPECT_LE(after - before, 2u);
}

// The cap allows this reservation, so the refusal has to come from the allocator, and it must be
// reported with the same text as the cap refusal.
TEST(SampleSink, AReservationTheSystemRefusesIsAnError) {
  SampleSink sink;
  ASSERT_TRUE(sink.push(ramp(6)).ok());
  Status status;
  {
    test::FailLargeAllocationsScope no_large_blocks(1 << 20);
    status = sink.reserve(kMaxReservedSamples);  // within the cap, refused by the allocator
  }
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text, "out of memory: cannot reserve 8192 MB for the stem's samples");
  EXPECT_EQ(sink.samples(), ramp(6));  // what it held is kept
}

// Failed growth while pushing is reported with a different text than a failed reservation.
TEST(SampleSink, GrowthTheSystemRefusesIsAnError) {
  SampleSink sink;
  ASSERT_TRUE(sink.push(ramp(6)).ok());
  const std::vector<float> run = ramp(4000);
  Status status;
  {
    test::FailLargeAllocationsScope no_large_blocks(4096);
    status = sink.push(run);
  }
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text, "out of memory while decoding the stem");
  EXPECT_EQ(sink.samples(), ramp(6));
}

// With 80 samples and 40 stereo frames, frame 39 is samples 78 and 79.
TEST(PcmSourceFromSamples, MovesTheArrayWithoutCopyingOrShrinking) {
  SampleSink sink;
  ASSERT_TRUE(sink.reserve(100).ok());
  ASSERT_TRUE(sink.push(ramp(80)).ok());
  const float* array = sink.samples().data();

  const Ref<PcmSource> source = pcm_source_from_samples(std::move(sink), 40, 48000);

  EXPECT_EQ(source->samples().data(), array);
  EXPECT_EQ(source->samples().capacity(), 100u);
  EXPECT_EQ(source->frames(), 40u);
  EXPECT_EQ(source->sample_rate(), 48000u);
  EXPECT_EQ((source->frame_at(39)), (StereoFrame{78.0f, 79.0f}));
  EXPECT_TRUE(sink.samples().empty());  // NOLINT: the sink was moved from on purpose
}

// Only 3 frames (6 samples) are kept out of the 10 samples pushed. Asking for frame 3, past the
// end, gives a default frame.
TEST(PcmSourceFromSamples, KeepsOnlyTheFramesAnswered) {
  SampleSink sink;
  ASSERT_TRUE(sink.push(ramp(10)).ok());
  const Ref<PcmSource> source = pcm_source_from_samples(std::move(sink), 3, 44100);
  EXPECT_EQ(source->frames(), 3u);
  EXPECT_EQ(source->samples().size(), 6u);
  EXPECT_EQ((source->frame_at(3)), (StereoFrame{}));
}

}  // namespace
}  // namespace mirelon::core
