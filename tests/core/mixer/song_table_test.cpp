/*
 * Checks how build_table turns a list of TrackSpecs into a song table. It checks that the voice
 * count stops at 32 and that pans are clamped and given cos/sin gains. It also checks the
 * single-output flag, that click and cue voices come from the last matching spec, and that mute
 * and solo gains are settled at build but ramp after update_mute_solo_gains.
 */
#include "core/mixer/song_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/mixer/mixer_rig.h"

namespace mirelon::core {
namespace {

using test::build_table;
using test::constant_source;
using test::extra;
using test::stem;

TEST(SongTableTest, WithoutSpecsHasNoVoices) {
  auto table = build_table({});
  EXPECT_EQ(table->voice_count, 0u);
  EXPECT_FALSE(table->click_voice);
  EXPECT_FALSE(table->cue_voice);
  EXPECT_EQ(table->position, 0u);
  EXPECT_EQ(table->fade, (PowerRamp{1.0f, 1.0f, 1.0f, 0}));
}

TEST(SongTableTest, FillsAtMost32VoicesAndLeavesLaterSpecsTheirOwnReferences) {
  auto source = constant_source(4, 0.5f, 0.5f);
  std::vector<TrackSpec> specs(40, stem(source));
  // 41 references: the 40 copies held by `specs` plus `source` itself.
  EXPECT_EQ(source->ref_count_for_testing(), 41u);
  {
    auto table = build_table(specs);
    EXPECT_EQ(table->voice_count, 32u);
    // Each of the 32 filled voices adds one reference, and the 8 specs past the cap add none, so
    // the count is 41 + 32 = 73.
    EXPECT_EQ(source->ref_count_for_testing(), 41u + 32u);
  }
  // Destroying the table drops exactly its 32 references.
  EXPECT_EQ(source->ref_count_for_testing(), 41u);
}

TEST(SongTableTest, ClampsPansAndDerivesTheirGains) {
  struct Case {
    float pan;
    float position;
    float cos;
    float sin;
  };
  // A pan of 2.5 clamps to 1 and a pan of -7 clamps to -1. Position 1 and position 0 both give cos
  // kCentrePanCos and sin 1, while -1 gives cos 1 and sin 0.
  const Case cases[] = {
      {2.5f, 1.0f, kCentrePanCos, 1.0f},  // t = pi/2
      {-1.0f, -1.0f, 1.0f, 0.0f},         // t = 0
      {-7.0f, -1.0f, 1.0f, 0.0f},
      {0.0f, 0.0f, kCentrePanCos, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pan);
    auto table = build_table({stem(nullptr, 1.0f, c.pan)});
    const StemVoice& voice = table->voices[0];
    EXPECT_EQ(voice.pan, c.position);
    // The pan ramp starts at rest on the clamped position, with zero step and zero frames, so the
    // first block does not glide.
    EXPECT_EQ(voice.pan_ramp, (LinearRamp{c.position, c.position, 0.0f, 0}));
    EXPECT_EQ(voice.pan_cos, c.cos);
    EXPECT_EQ(voice.pan_sin, c.sin);
  }
  // Ties the constant used above to what pan_gains actually returns.
  EXPECT_EQ(pan_gains(0.0f).cos, kCentrePanCos);
}

TEST(SongTableTest, EqualOutputsMakeASingleOutputVoice) {
  // The last two stem arguments are the two outputs: 3,3 is equal and gives a single-output voice,
  // while 2,3 does not.
  auto table = build_table({stem(nullptr, 1.0f, 0.0f, 3, 3), stem(nullptr, 1.0f, 0.0f, 2, 3)});
  EXPECT_TRUE(table->voices[0].single_output);
  EXPECT_EQ(table->voices[0].left, 3);  // channels are limited when installed, not here
  EXPECT_FALSE(table->voices[1].single_output);
}

TEST(SongTableTest, TheLastClickAndCueSpecsNameTheirVoices) {
  // Clicks sit at 0 and 3, so the later one wins and click_voice is 3; the only cue is at 2.
  auto table = build_table({extra(TrackKind::Click), stem(nullptr), extra(TrackKind::Cue), extra(TrackKind::Click)});
  EXPECT_EQ(table->click_voice, 3u);
  EXPECT_EQ(table->cue_voice, 2u);
}

TEST(SongTableTest, MuteAndSoloSetTheGainsAtOnce) {
  struct Case {
    const char* name;
    bool muted[3];
    bool soloed[3];
    float expected[3];
  };
  // With no solo, only muted voices drop to 0. Once any voice is soloed, every unsoloed voice
  // drops to 0, the click included. Mute beats solo on the same voice.
  const Case cases[] = {
      {"nothing set", {false, false, false}, {false, false, false}, {1, 1, 1}},
      {"second soloed", {false, false, false}, {false, true, false}, {0, 1, 0}},
      {"second soloed and muted", {false, true, false}, {false, true, false}, {0, 0, 0}},
      {"first muted, no solo", {true, false, false}, {false, false, false}, {0, 1, 1}},
      {"stem soloed, click not", {false, false, false}, {true, false, false}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TrackSpec> specs = {stem(nullptr), stem(nullptr), extra(TrackKind::Click)};
    for (int i = 0; i < 3; ++i) {
      specs[i].muted = c.muted[i];
      specs[i].soloed = c.soloed[i];
    }
    auto table = build_table(specs);
    for (int i = 0; i < 3; ++i) {
      // At build the gain is already at its target: equal ends, zero step and no frames left.
      EXPECT_EQ(table->voices[i].mute_solo_gain, (LinearRamp{c.expected[i], c.expected[i], 0.0f, 0})) << i;
    }
  }
}

TEST(SongTableTest, RampsMuteSoloChangesOverTheGivenFrames) {
  auto table = build_table({stem(nullptr), stem(nullptr)});
  // Soloing voice 1 after build makes voice 0 ramp from 1 to 0 in steps of -1/480 over 480 frames.
  // Voice 1, already at 1, stays settled.
  table->voices[1].soloed = true;
  table->update_mute_solo_gains(480);
  EXPECT_EQ(table->voices[0].mute_solo_gain, (LinearRamp{1.0f, 0.0f, -1.0f / 480.0f, 480}));
  EXPECT_EQ(table->voices[1].mute_solo_gain, (LinearRamp{1.0f, 1.0f, 0.0f, 0}));
}

}  // namespace
}  // namespace mirelon::core
