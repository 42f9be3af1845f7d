#include "core/mixer/cue_clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/core/mixer/ulp.h"
#include "tests/support/alloc_guard.h"

namespace mirelon::core {
namespace {

std::vector<float> resample(std::vector<float> samples, std::uint32_t from, std::uint32_t to) {
  auto out = resample_linear(samples, from, to);
  EXPECT_TRUE(out.ok());
  return out.ok() ? std::move(*out) : std::vector<float>{};
}

TEST(ResampleLinearTest, EqualRatesAZeroSourceRateOrNoSamplesGiveACopy) {
  const std::vector<float> four = {0.1f, -0.2f, 0.3f, -0.4f};
  EXPECT_EQ(resample(four, 44100, 44100), four);
  EXPECT_EQ(resample(four, 0, 48000), four);
  EXPECT_TRUE(resample({}, 8000, 48000).empty());
}

TEST(ResampleLinearTest, AZeroTargetRateGivesNothing) { EXPECT_TRUE(resample({1.0f, 2.0f}, 8000, 0).empty()); }

TEST(ResampleLinearTest, UpsamplingStepsLinearlyAndHoldsTheLastSample) {
  const std::vector<float> out = resample({0.0f, 6.0f, 12.0f, 18.0f}, 8000, 48000);
  ASSERT_EQ(out.size(), 24u);
  for (std::size_t i = 0; i < 18; ++i) EXPECT_TRUE(test::within_one_ulp(out[i], static_cast<float>(i))) << i;
  for (std::size_t i = 18; i < 24; ++i) EXPECT_EQ(out[i], 18.0f) << i;
}

TEST(ResampleLinearTest, HalvingTheRateKeepsEverySecondSample) {
  EXPECT_EQ(resample({0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f}, 48000, 24000), (std::vector<float>{0.0f, 2.0f, 4.0f}));
}

TEST(ResampleLinearTest, AnAnswerTooLargeForMemoryIsAnError) {
  const std::vector<float> samples(1000, 0.5f);
  mirelon::test::FailLargeAllocationsScope no_memory(std::size_t{1} << 30);
  auto out = resample_linear(samples, 1, 4000000000u);  // 4e12 samples
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text, "out of memory while making the cue clip");
}

TEST(CueClipTest, SamplesThatAreNotFiniteBecomeZero) {
  const float inf = std::numeric_limits<float>::infinity();
  auto clip = CueClip::make({0.5f, std::nanf(""), inf, -inf, -0.5f});
  ASSERT_TRUE(clip.ok());
  EXPECT_EQ((*clip)->samples(), (std::vector<float>{0.5f, 0.0f, 0.0f, 0.0f, -0.5f}));
  EXPECT_EQ((*clip)->frames(), 5u);
}

TEST(CueClipTest, AResampledClipIsFiniteEvenWhenTheInterpolationOverflows) {
  const std::vector<float> samples = {std::nanf(""), -3e38f, 3e38f, 0.25f};
  auto clip = CueClip::resampled(samples, 8000, 48000);
  ASSERT_TRUE(clip.ok());
  ASSERT_EQ((*clip)->frames(), 24u);
  for (const float sample : (*clip)->samples()) ASSERT_TRUE(std::isfinite(sample));
  EXPECT_EQ((*clip)->samples()[0], 0.0f);
  EXPECT_EQ((*clip)->samples()[23], 0.25f);
}

}  // namespace
}  // namespace mirelon::core
