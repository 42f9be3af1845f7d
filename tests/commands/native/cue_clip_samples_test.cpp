/*
 * Checks how a raw cue-clip body becomes samples: each four bytes are one little-endian float. A
 * tail shorter than four bytes is dropped, and bodies under four bytes give no samples. NaN,
 * infinity and subnormals pass through without change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "commands/native/click_cue_commands.h"

namespace mirelon::commands {
namespace {

TEST(CueClipSamples, FourLittleEndianBytesPerSampleAndTheRestIgnored) {
  const std::vector<std::uint8_t> body = {0x00, 0x00, 0x80, 0x3F,   // 1.0
                                          0x00, 0x00, 0x00, 0xBF,   // -0.5
                                          0xAA, 0xBB};              // ignored
  EXPECT_EQ(cue_clip_samples(body), (std::vector<float>{1.0f, -0.5f}));
  // Three bytes are less than one sample, so the result is empty rather than padded.
  EXPECT_TRUE(cue_clip_samples(std::vector<std::uint8_t>{1, 2, 3}).empty());
  EXPECT_TRUE(cue_clip_samples({}).empty());
}

TEST(CueClipSamples, ValuesAreTakenAsTheyAre) {
  const std::vector<std::uint8_t> body = {0x00, 0x00, 0xC0, 0x7F,   // NaN
                                          0x00, 0x00, 0x80, 0x7F,   // +infinity
                                          0x01, 0x00, 0x00, 0x00};  // the smallest subnormal
  const std::vector<float> samples = cue_clip_samples(body);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_TRUE(std::isnan(samples[0]));
  EXPECT_EQ(samples[1], INFINITY);
  EXPECT_EQ(samples[2], std::nextafter(0.0f, 1.0f));
}

}  // namespace
}  // namespace mirelon::commands
