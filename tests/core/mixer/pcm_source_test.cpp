/*
 * Checks the in-memory PCM source, which holds interleaved stereo floats, so six samples make
 * three frames. frame_at returns silence at the frame count and at every larger index, including
 * indices so large that doubling them wraps.
 */
#include "core/mixer/pcm_source.h"

#include <gtest/gtest.h>

#include <limits>

namespace mirelon::core {
namespace {

TEST(PcmSourceTest, AnswersHeldFramesAndSilenceFromTheFrameCountOn) {
  auto source = PcmSource::in_memory({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 48000);
  EXPECT_EQ(source->frames(), 3u);
  EXPECT_EQ(source->sample_rate(), 48000u);
  EXPECT_EQ(source->frame_at(0), (StereoFrame{0.1f, 0.2f}));
  EXPECT_EQ(source->frame_at(2), (StereoFrame{0.5f, 0.6f}));
  // Doubling 2^63 wraps to index 0, and doubling 2^63 + 1 wraps to 2. Both would land inside the
  // held samples if the frame count were not checked first.
  const std::uint64_t past[] = {3, 4, std::uint64_t{1} << 62, std::uint64_t{1} << 63,
                                (std::uint64_t{1} << 63) + 1, std::numeric_limits<std::uint64_t>::max()};
  for (const std::uint64_t frame : past) {
    SCOPED_TRACE(frame);
    // 2 x frame wraps for the larger ones; the lookup must never read there.
    EXPECT_EQ(source->frame_at(frame), (StereoFrame{}));
  }
}

}  // namespace
}  // namespace mirelon::core
