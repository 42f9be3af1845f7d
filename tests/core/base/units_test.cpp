/*
 * Tests the unit conversions. db_to_gain gives 10^(dB/20) as a float: -100 dB or less, NaN and
 * both infinities give 0, and gains too large for a float clamp to the float maximum.
 * seconds_to_frames multiplies seconds by the rate, truncates, and clamps. The u32 forms saturate
 * instead of wrapping.
 */
#include "core/base/units.h"

#include <gtest/gtest.h>

#include "tests/support/non_finite.h"

#include <cmath>
#include <limits>

namespace mirelon::core {
namespace {

using test::kInf;
using test::kNaN;
constexpr float kMaxFloat = std::numeric_limits<float>::max();

TEST(DbToGain, SilenceAndUnity) {
  struct Case {
    double db;
    float gain;
  };
  // 780 dB is 10^39, already above the float maximum of about 3.4e38, so it clamps like 1000 dB.
  const Case cases[] = {
      {0.0, 1.0f},        {-100.0, 0.0f},     {-100.5, 0.0f},      {-kInf, 0.0f},
      {kInf, 0.0f},       {kNaN, 0.0f},       {-20.0, 0.1f},       {-60.0, 0.001f},
      {1000.0, kMaxFloat}, {780.0, kMaxFloat},
  };
  for (const auto& c : cases) EXPECT_EQ(db_to_gain(c.db), c.gain) << c.db;
  // Just above the silence floor is not silent.
  EXPECT_GT(db_to_gain(-99.999), 0.0f);
  EXPECT_EQ(db_to_gain(6.0), static_cast<float>(std::pow(10.0, 6.0 / 20.0)));
}

TEST(SecondsToFrames, TheOneRule) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    double seconds;
    std::uint32_t rate;
    std::uint64_t frames;
  };
  // A rate of 0 gives 0 frames even for infinite seconds, where infinity times zero would be NaN.
  const Case cases[] = {
      {1.0, 48000, 48000},  {0.5, 44100, 22050}, {-3.0, 48000, 0},   {kNaN, 48000, 0},
      {kInf, 48000, kMax},  {1e300, 48000, kMax}, {kInf, 0, 0},      {2.0, 0, 0},
      {0.99999, 48000, 47999},  // truncated toward zero
  };
  for (const auto& c : cases) EXPECT_EQ(seconds_to_frames(c.seconds, c.rate), c.frames) << c.seconds;
}

TEST(SecondsToFrames, ThirtyTwoBitFieldsSaturate) {
  EXPECT_EQ(frames_to_u32(0), 0u);
  EXPECT_EQ(frames_to_u32(4294967295ull), 4294967295u);
  EXPECT_EQ(frames_to_u32(4294967296ull), 4294967295u);  // never wraps to 0
  // 100000 s at 48000 Hz is 4.8e9 frames, above the 32-bit maximum of about 4.29e9, so it
  // saturates.
  EXPECT_EQ(seconds_to_frames_u32(100000.0, 48000), 4294967295u);
  EXPECT_EQ(seconds_to_frames_u32(2.0, 48000), 96000u);
}

}  // namespace
}  // namespace mirelon::core
