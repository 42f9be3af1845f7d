#include "core/mixer/click_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/core/mixer/ulp.h"
#include "tests/support/alloc_guard.h"

namespace mirelon::core {
namespace {

Ref<ClickTrack> build(std::vector<double> times, std::vector<std::uint8_t> levels,
                      std::vector<ClickVoice> voices, std::uint32_t rate) {
  auto track = ClickTrack::build(times, levels, voices, rate);
  EXPECT_TRUE(track.ok());
  return std::move(*track);
}

const ClickVoice kBeep{1000.0, 0.5, 0.01};

TEST(ClickTrackBuildTest, SkipsTimesThatAreNotFiniteWithTheirLevels) {
  auto track = build({0.5, std::nan(""), 1.0}, {0, 1, 2}, {kBeep}, 48000);
  EXPECT_EQ(track->beats(), (std::vector<std::int64_t>{24000, 48000}));
  EXPECT_EQ(track->levels(), (std::vector<std::uint8_t>{0, 2}));
}

TEST(ClickTrackBuildTest, BeatsWithoutALevelSoundVoiceOne) {
  auto track = build({0.0, 0.1, 0.2}, {0}, {kBeep}, 1000);
  EXPECT_EQ(track->beats(), (std::vector<std::int64_t>{0, 100, 200}));
  EXPECT_EQ(track->levels(), (std::vector<std::uint8_t>{0, 1, 1}));
}

TEST(ClickTrackBuildTest, ARateOfZeroBuildsAsIfItWereOne) {
  auto track = build({2.4, 2.5, -2.5}, {}, {{1.0, 1.0, 0.5}}, 0);
  EXPECT_EQ(track->beats(), (std::vector<std::int64_t>{-3, 2, 3}));  // halves away from zero
  ASSERT_EQ(track->voices().size(), 1u);
  EXPECT_EQ(track->voices()[0].size(), 1u);  // round(0.5 x 1)
}

// The front end's times may be unsorted, negative or absurd; the track keeps
// (beat, level) pairs sorted by beat, equal beats in the order given, with
// the conversion saturated.
TEST(ClickTrackBuildTest, KeepsBeatsSortedWithTheirLevelsAndSaturatesHugeTimes) {
  auto track = build({1.0, 0.5, -1e300, 1e300, 0.5, -0.25}, {1, 2, 3, 4, 5, 6}, {kBeep}, 48000);
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(track->beats(), (std::vector<std::int64_t>{lowest, -12000, 24000, 24000, 48000, highest}));
  EXPECT_EQ(track->levels(), (std::vector<std::uint8_t>{3, 6, 2, 5, 1, 4}));
  // Reading anywhere stays inside the arrays and finite.
  const std::int64_t probes[] = {lowest, lowest + 1, -1, 0, 24000, 24479, highest - 1, highest};
  for (const std::int64_t s : probes) EXPECT_TRUE(std::isfinite(track->sample_at(s))) << s;
}

struct VoiceCase {
  const char* name;
  ClickVoice voice;
  std::size_t length;
};

TEST(ClickTrackBuildTest, ATrackTooLargeForMemoryIsAnError) {
  mirelon::test::FailLargeAllocationsScope no_memory(std::size_t{1} << 30);
  // One second at the largest rate: 4294967295 samples of a voice.
  auto track = ClickTrack::build(std::vector<double>{0.0}, {}, std::vector<ClickVoice>{{1000.0, 1.0, 1.0}},
                                 4294967295u);
  ASSERT_FALSE(track.ok());
  EXPECT_EQ(track.error().text, "out of memory while building the click track");
}

TEST(ClickVoiceTest, LengthsAndAmplitudesAreClamped) {
  const VoiceCase cases[] = {
      {"no duration: one sample", {1000.0, 1.0, 0.0}, 1},
      {"NaN duration: one sample", {1000.0, 1.0, std::nan("")}, 1},
      {"three seconds last one", {1000.0, 1.0, 3.0}, 48000},
      {"10 ms", kBeep, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto voices = synthesize_click_voices(std::span(&c.voice, 1), 48000.0);
    ASSERT_TRUE(voices.ok());
    ASSERT_EQ((*voices)[0].size(), c.length);
    EXPECT_EQ((*voices)[0][0], 0.0f);  // the sine starts at phase 0
  }
}

TEST(ClickVoiceTest, IsASineUnderAQuarterCosineEnvelope) {
  auto voices = synthesize_click_voices(std::span(&kBeep, 1), 48000.0);
  ASSERT_TRUE(voices.ok());
  // 0.5 x sin(pi/2) x cos(pi/80)
  EXPECT_TRUE(test::within_one_ulp((*voices)[0][12], 0.4996145f)) << (*voices)[0][12];
}

TEST(ClickVoiceTest, NegativeAmplitudeIsSilentAndTooLargeIsFull) {
  const ClickVoice voices[] = {{1000.0, -0.5, 0.01}, {1000.0, 4.0, 0.01}, {1000.0, 1.0, 0.01}};
  auto synthesized = synthesize_click_voices(voices, 48000.0);
  ASSERT_TRUE(synthesized.ok());
  for (const float sample : (*synthesized)[0]) EXPECT_EQ(sample, 0.0f);
  EXPECT_EQ((*synthesized)[1], (*synthesized)[2]);
}

TEST(ClickVoiceTest, SamplesThatAreNotFiniteBecomeZero) {
  const ClickVoice voices[] = {{std::nan(""), 1.0, 0.01}, {std::numeric_limits<double>::infinity(), 1.0, 0.01}};
  auto synthesized = synthesize_click_voices(voices, 48000.0);
  ASSERT_TRUE(synthesized.ok());
  for (const auto& voice : *synthesized) {
    for (const float sample : voice) ASSERT_EQ(sample, 0.0f);
  }
}

TEST(ClickTrackSampleTest, ALevelPastTheVoicesSoundsVoiceOneOrNothing) {
  const std::vector<ClickVoice> three = {{500.0, 1.0, 0.01}, {1000.0, 1.0, 0.01}, {1500.0, 1.0, 0.01}};
  auto with_three = build({0.0}, {5}, three, 48000);
  EXPECT_EQ(with_three->sample_at(7), with_three->voices()[1][7]);
  EXPECT_NE(with_three->sample_at(7), 0.0f);
  auto with_one = build({0.0}, {5}, {three[0]}, 48000);
  EXPECT_EQ(with_one->sample_at(7), 0.0f);
}

TEST(ClickTrackSampleTest, OverlappingClicksAdd) {
  // Two beats 10 frames apart and a 2000-sample voice.
  auto track = build({0.0, 0.01}, {0, 0}, {{440.0, 1.0, 2.0}}, 1000);
  ASSERT_EQ(track->longest(), 1000u);  // clamped to one second
  const std::vector<float>& voice = track->voices()[0];
  EXPECT_EQ(track->sample_at(9), voice[9]);
  EXPECT_EQ(track->sample_at(10), 0.0f + voice[0] + voice[10]);
  EXPECT_EQ(track->sample_at(500), 0.0f + voice[490] + voice[500]);
  EXPECT_EQ(track->sample_at(1005), voice[995]);  // the first has rung out
}

TEST(ClickTrackSampleTest, IsSilentBeforeTheFirstBeatAndWithoutBeats) {
  auto track = build({1.0}, {0}, {kBeep}, 48000);
  EXPECT_EQ(track->sample_at(47999), 0.0f);
  EXPECT_EQ(track->sample_at(std::numeric_limits<std::int64_t>::min()), 0.0f);
  auto empty = build({}, {}, {kBeep}, 48000);
  EXPECT_EQ(empty->sample_at(0), 0.0f);
  auto voiceless = build({0.0}, {0}, {}, 48000);
  EXPECT_EQ(voiceless->longest(), 0u);
  EXPECT_EQ(voiceless->sample_at(0), 0.0f);
}

// A thousand beats piled onto one instant cost at most 64 voice reads per
// frame: the latest 64 add.
TEST(ClickTrackSampleTest, SumsAtMost64OverlappingBeats) {
  std::vector<double> times(1000, 0.0);
  auto track = build(times, {}, {{1000.0, 1.0, 0.01}, {1000.0, 1.0, 0.01}}, 48000);
  const float one = track->voices()[1][12];
  float expected = 0.0f;
  for (std::size_t i = 0; i < ClickTrack::kMaxOverlappingBeats; ++i) expected += one;
  EXPECT_EQ(track->sample_at(12), expected);
}

}  // namespace
}  // namespace mirelon::core
