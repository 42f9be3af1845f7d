/*
 * Checks MixerStatus: the values it starts with and the per-channel output peaks.
 * merge_output_peak raises each peak to the largest value seen, and take_output_peaks returns the
 * peaks and resets them. It also checks that merges on one thread racing takes on another lose no
 * peak.
 */
#include "core/rt/mixer_status.h"

#include <gtest/gtest.h>

#include <thread>

namespace mirelon::core {
namespace {

TEST(MixerStatusTest, StartsFromItsInitialValues) {
  MixerStatus status;
  EXPECT_EQ(status.position(), 0u);
  EXPECT_EQ(status.jumps(), 0u);
  EXPECT_EQ(status.sample_rate(), 0u);
  EXPECT_EQ(status.channels(), 0u);
  EXPECT_FALSE(status.playing());
  EXPECT_FALSE(status.stream_active());
  EXPECT_EQ(status.outgoing_position(), -1);
  EXPECT_EQ(status.crossfade_token(), 0u);
  EXPECT_EQ(status.loop_position(), 0u);
  for (std::size_t slot = 0; slot < MixerStatus::kLoopSlots; ++slot) {
    EXPECT_EQ(status.loop_slot_position(slot), -1);
    EXPECT_EQ(status.loop_slot_source(slot), nullptr);
  }
  // No buffer rendered yet: no channels, no peaks.
  EXPECT_TRUE(status.take_output_peaks().empty());
}

TEST(MixerStatusTest, PeaksKeepTheLargestUntilTakenAndCoverAtMost64Channels) {
  MixerStatus status;
  // 72 channels are set, but a take returns 64 peaks, the most it covers.
  status.set_channels(72);
  status.merge_output_peak(0, 0.25f);
  status.merge_output_peak(0, 0.5f);
  status.merge_output_peak(0, 0.125f);
  status.merge_output_peak(63, 2.0f);
  const std::vector<float> first = status.take_output_peaks();
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(first[0], 0.5f);
  EXPECT_EQ(first[1], 0.0f);
  EXPECT_EQ(first[63], 2.0f);
  // The first take reset every peak, so the second sees zeros at the same size.
  const std::vector<float> second = status.take_output_peaks();
  ASSERT_EQ(second.size(), 64u);
  for (const float peak : second) EXPECT_EQ(peak, 0.0f);
}

TEST(MixerStatusTest, ConcurrentMergesAndTakesLoseNoPeak) {
  MixerStatus status;
  status.set_channels(1);
  std::thread render([&status] {
    for (int i = 1; i <= 20000; ++i) status.merge_output_peak(0, static_cast<float>(i));
  });
  float largest = 0.0f;
  for (int i = 0; i < 2000; ++i) {
    for (const float peak : status.take_output_peaks()) largest = std::max(largest, peak);
  }
  render.join();
  // A last take after the join picks up any peak merged after the loop's final take. The largest,
  // 20000, must show up in one of them.
  for (const float peak : status.take_output_peaks()) largest = std::max(largest, peak);
  EXPECT_EQ(largest, 20000.0f);
}

}  // namespace
}  // namespace mirelon::core
