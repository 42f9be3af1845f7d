/*
 * Checks the linear and power gain ramps. retarget sets the step or factor and the frames left,
 * and each advance returns the next value. A ramp with no frames, or with a change within float
 * epsilon, jumps straight to its target. A ramp with frames lands exactly on the target on its
 * last frame and then idles there. A power ramp starting from zero, a negative value, infinity or
 * NaN restarts from kPowerRampFloorGain.
 */
#include "core/mixer/ramps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mirelon::core {
namespace {

// Shared by both linear-ramp tests: a start value, a target and a frame count.
struct AtOnceCase {
  const char* name;
  float from;
  float to;
  std::uint32_t frames;
};

// 1.1920929e-7 is float epsilon, so a change of exactly that size still counts as no change.
TEST(LinearRampTest, TakesEffectAtOnceWithoutFramesOrWithinEpsilon) {
  const AtOnceCase cases[] = {
      {"no frames", 1.0f, 0.25f, 0},
      {"within epsilon", 1.0f, 1.0f - 1.1920929e-7f, 480},
      {"same value", 0.5f, 0.5f, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinearRamp ramp{c.from, c.from, 0.0f, 0};
    ramp.retarget(c.to, c.frames);
    EXPECT_EQ(ramp, (LinearRamp{c.to, c.to, 0.0f, 0}));
    EXPECT_EQ(ramp.advance(), c.to);
  }
}

// The step is (to - from) / frames. Advances 1 to frames - 1 add the step, and the last advance
// returns the target itself, whatever rounding the steps built up.
TEST(LinearRampTest, EndsExactlyOnTheTargetWhateverTheStepsAccumulated) {
  const AtOnceCase cases[] = {
      {"fade in", 0.001f, 1.0f, 480},
      {"fade down", 1.0f, 0.1f, 441},
      {"odd length", 0.3f, 0.7f, 7},
      {"long", 0.0f, 1.0f, 96000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinearRamp ramp{c.from, c.from, 0.0f, 0};
    ramp.retarget(c.to, c.frames);
    EXPECT_EQ(ramp.step, (c.to - c.from) / static_cast<float>(c.frames));
    float value = c.from;
    for (std::uint32_t i = 1; i < c.frames; ++i) {
      value += ramp.step;
      ASSERT_EQ(ramp.advance(), value);
    }
    EXPECT_EQ(ramp.advance(), c.to);
    EXPECT_TRUE(ramp.idle());
    EXPECT_EQ(ramp.advance(), c.to);
  }
}

// The factor is 0.001^(1/48000), so after 24000 of 48000 frames the gain is 0.001^0.5 ≈ 0.0316,
// halfway in decibels between 0 and -60 dB.
TEST(PowerRampTest, FadesAlongAStraightLineInDecibels) {
  PowerRamp ramp;
  ramp.retarget(0.001f, 48000);
  EXPECT_EQ(ramp.factor, std::pow(0.001f, 1.0f / 48000.0f));
  float halfway = 0.0f;
  for (int i = 1; i < 48000; ++i) {
    const float value = ramp.advance();
    if (i == 24000) halfway = value;
  }
  EXPECT_NEAR(halfway, 0.0316228f, 0.0002f);  // -30 dB
  EXPECT_EQ(ramp.advance(), 0.001f);
  EXPECT_TRUE(ramp.idle());
}

// A change of 1e-7 is within epsilon, so it takes effect with no frames left.
TEST(PowerRampTest, TakesEffectAtOnceWithoutFramesOrWithinEpsilon) {
  PowerRamp ramp;
  ramp.retarget(0.5f, 0);
  EXPECT_EQ(ramp, (PowerRamp{0.5f, 0.5f, 1.0f, 0}));
  ramp.retarget(0.5f + 1e-7f, 1000);
  EXPECT_EQ(ramp.frames_left, 0u);
  EXPECT_EQ(ramp.current, 0.5f + 1e-7f);
}

// A fade back up from silence, or from a broken value, starts at -100 dB: no
// infinite or NaN factor reaches the song.
TEST(PowerRampTest, RetargetedFromSilenceOrABrokenValueStartsFromMinus100Db) {
  const float starts[] = {0.0f, -0.0f, -0.5f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  for (const float start : starts) {
    SCOPED_TRACE(start);
    PowerRamp ramp{start, start, 1.0f, 0};
    ramp.retarget(1.0f, 100);
    EXPECT_EQ(ramp.current, kPowerRampFloorGain);
    EXPECT_EQ(ramp.factor, std::pow(1.0f / 1e-5f, 1.0f / 100.0f));
    for (int i = 1; i < 100; ++i) {
      const float value = ramp.advance();
      ASSERT_TRUE(std::isfinite(value) && value > 0.0f);
      if (i == 50) {
        EXPECT_NEAR(value, 0.00316228f, 0.0001f);  // -50 dB halfway
      }
    }
    EXPECT_EQ(ramp.advance(), 1.0f);
  }
}

}  // namespace
}  // namespace mirelon::core
