// Voices: the pan law, output routing, gains, mute and solo, the click and
// cue voices, and what happens to payloads that cannot be used.

#include <gtest/gtest.h>

#include "tests/core/mixer/mixer_rig.h"
#include "tests/core/mixer/ulp.h"

namespace mirelon::core {
namespace {

using test::at;
using test::constant_source;
using test::extra;
using test::MixerRig;
using test::ramp_values;
using test::stem;
using test::within_one_ulp;

// Renders one frame after the transport ramp, of a voice reading (l, r).
std::pair<float, float> steady_frame(TrackSpec spec) {
  // Returns the left and right outputs of the last of 300 rendered frames.
  MixerRig rig;
  rig.set_song({std::move(spec)});
  rig.play(0);
  const auto out = rig.render(300);
  return {at(out, 2, 299, 0), at(out, 2, 299, 1)};
}

TEST(MixerVoicesTest, ThePanLawFoldsOneSideIntoTheOther) {
  struct Case {
    float pan;
    float left;
    float right;
  };
  // With l = r = 1, a negative pan adds the right side into the left, scaled by the pan cosine,
  // and keeps r × pan sine on the right. Positive pans mirror this, so -0.5 gives 1 + 0.7071068 on
  // the left and 0.7071068 on the right.
  const Case cases[] = {
      {-0.5f, 1.7071068f, 0.70710677f},
      {0.0f, 1.0f, 1.0f},  // the left side passes at 0.99999994, one ulp below
      {-1.0f, 2.0f, 0.0f},
      {1.0f, 0.0f, 2.0f},
      {0.5f, 0.70710677f, 1.7071068f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pan);
    const auto [left, right] = steady_frame(stem(constant_source(400, 1.0f, 1.0f), 1.0f, c.pan));
    // At pan 1 the left output is l times the pan cosine alone.
    if (c.left == 0.0f) {
      EXPECT_EQ(left, kCentrePanCos);  // 0 up to the rounding of cos(pi/2)
    } else {
      EXPECT_TRUE(within_one_ulp(left, c.left)) << left;
    }
    EXPECT_TRUE(within_one_ulp(right, c.right)) << right;
  }
  // An exact check of the centre case, which the loop holds only to one ulp.
  EXPECT_EQ(steady_frame(stem(constant_source(400, 1.0f, 1.0f))).first, 0.99999994f);
}

TEST(MixerVoicesTest, OutputsAreLimitedToTheStreamsChannels) {
  struct Case {
    const char* name;
    std::uint16_t left;
    std::uint16_t right;
    float channel0;
    float channel1;
  };
  const float l = 0.5f;
  const float r = 0.25f;
  // The left side at centre pan: l plus r folded in by kCentrePanCos.
  const float centre_left = l + r * kCentrePanCos;
  // On the two-channel rig every output is clamped to channel 1. Equal outputs make a
  // single-output voice, whose mono mix (l + r) / 2 is added in two halves. Unequal outputs add
  // the panned left side and then r, in that order.
  const Case cases[] = {
      {"7 and 7: the mono mix on channel 1", 7, 7, 0.0f, (l + r) * 0.5f},
      {"2 and 3: both sides, panned, into channel 1", 2, 3, 0.0f, (0.0f + centre_left) + r},
      {"1 and 0: swapped", 1, 0, r, centre_left},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    rig.set_song({stem(constant_source(400, l, r))});
    rig.post(MixerCommand::SetStemOutputs{0, c.left, c.right});
    rig.play(0);
    const auto out = rig.render(300);
    EXPECT_EQ(at(out, 2, 299, 0), c.channel0);
    EXPECT_EQ(at(out, 2, 299, 1), c.channel1);
  }
}

TEST(MixerVoicesTest, ASongTablesOutputsAreLimitedWhenInstalled) {
  MixerRig rig;
  // Outputs 5 and 9 are clamped to 1 when the table is installed. They stay unequal as given, so
  // the voice still pans both sides into channel 1.
  rig.set_song({stem(constant_source(400, 1.0f, 0.0f), 1.0f, 0.0f, 5, 9)});
  rig.play(0);
  const auto out = rig.render(300);
  EXPECT_EQ(at(out, 2, 299, 0), 0.0f);
  EXPECT_EQ(at(out, 2, 299, 1), 1.0f + 0.0f);  // both sides on channel 1
}

TEST(MixerVoicesTest, GainAndPanChangesRampOverTenMilliseconds) {
  MixerRig rig;
  rig.set_song({stem(constant_source(2000, 1.0f, 0.0f))});
  rig.play(0);
  rig.render(300);
  // The gain ramps from 1 to 0.5 over 480 frames and is applied as gain × mute-solo × transport.
  rig.post(MixerCommand::SetStemGain{0, 0.5f});
  auto out = rig.render(500);
  const auto gain = ramp_values(1.0f, 0.5f, 480, 500);
  for (std::size_t f = 0; f < 500; ++f) ASSERT_EQ(at(out, 2, f, 0), 1.0f * ((gain[f] * 1.0f) * 1.0f)) << f;

  // The pan then ramps from 0 to -1 while the gain holds at 0.5. The pan gains are recomputed from
  // the pan ramp on every frame.
  rig.post(MixerCommand::SetStemPan{0, -1.0f});
  out = rig.render(500);
  const auto pan = ramp_values(0.0f, -1.0f, 480, 500);
  for (std::size_t f = 0; f < 500; ++f) {
    const PanGains gains = pan_gains(pan[f]);
    ASSERT_EQ(at(out, 2, f, 0), (1.0f + 0.0f * gains.cos) * 0.5f) << f;
    ASSERT_EQ(at(out, 2, f, 1), (0.0f * gains.sin) * 0.5f) << f;
  }
}

TEST(MixerVoicesTest, SoloingSilencesTheOtherVoicesOverTenMillisecondsAndUnsoloingBringsThemBack) {
  const ClickVoice click_voice{1000.0, 1.0, 1.0};
  auto click = ClickTrack::build(std::vector<double>{0.0}, {}, std::span(&click_voice, 1), 48000);
  ASSERT_TRUE(click.ok());
  TrackSpec click_spec = extra(TrackKind::Click, *click);
  click_spec.left = click_spec.right = 1;
  // Three mono voices: stem 0 alone on channel 0, stem 1 and the click on channel 1.
  MixerRig rig;
  rig.set_song({stem(constant_source(48000, 1.0f, 1.0f), 1.0f, 0.0f, 0, 0),
                stem(constant_source(48000, 1.0f, 1.0f), 1.0f, 0.0f, 1, 1), click_spec});
  rig.play(0);
  rig.render(300);
  // Soloing stem 0 ramps the mute-solo gain of stem 1 and of the click to zero over 480 frames.
  // Stem 0 keeps 1.0 on channel 0.
  rig.post(MixerCommand::SetStemSolo{0, true});
  auto out = rig.render(500);
  const auto fading = ramp_values(1.0f, 0.0f, 480, 500);
  for (std::size_t f = 0; f < 500; ++f) {
    ASSERT_EQ(at(out, 2, f, 0), 1.0f) << f;
    // The click is read at the song position, which is 300 frames in.
    const float x = (*click)->sample_at(300 + static_cast<std::int64_t>(f));
    const float half_stem = (((1.0f + 1.0f) * 0.5f) * (1.0f * fading[f])) * 0.5f;
    const float half_click = (((x + x) * 0.5f) * (1.0f * fading[f])) * 0.5f;
    // Channel 1 is built in mixing order: stem 1's two halves, then the click's two halves.
    ASSERT_EQ(at(out, 2, f, 1), (((0.0f + half_stem) + half_stem) + half_click) + half_click) << f;
  }
  rig.post(MixerCommand::SetStemSolo{0, false});
  // After 480 frames the unsolo ramp has brought the other voices back.
  rig.render(480);
  out = rig.render(1);
  EXPECT_NE(at(out, 2, 0, 1), 0.0f);
}

TEST(MixerVoicesTest, AMutedVoiceStaysSilentEvenWhenSoloed) {
  MixerRig rig;
  rig.set_song({stem(constant_source(4000, 1.0f, 0.0f))});
  rig.post(MixerCommand::SetStemSolo{0, true});
  // Mute wins: the voice stays silent even though it is the only soloed one.
  rig.post(MixerCommand::SetStemMute{0, true});
  rig.play(0);
  rig.render(500);
  for (const float sample : rig.render(10)) EXPECT_EQ(sample, 0.0f);
}

TEST(MixerVoicesTest, AStemShorterThanTheSongPlaysSilenceWhileThePositionGrows) {
  MixerRig rig;
  rig.set_song({stem(constant_source(500, 1.0f, 0.0f))});
  rig.play(0);
  auto out = rig.render(1000);
  EXPECT_EQ(at(out, 2, 499, 0), 1.0f);
  // Past its 500 frames the stem reads silence, yet the position counts on to 1000 + 100000.
  for (std::size_t f = 500; f < 1000; ++f) ASSERT_EQ(at(out, 2, f, 0), 0.0f) << f;
  rig.render(100000);
  EXPECT_EQ(rig.status->position(), 101000u);
}

// Makes a cue clip from mono samples and fails the current test if the clip is refused.
Ref<CueClip> clip_of(std::vector<float> samples) {
  auto clip = CueClip::make(std::move(samples));
  EXPECT_TRUE(clip.ok());
  return std::move(*clip);
}

// The cue voice on channel 0 alone (single output), at full level.
TrackSpec cue_spec() {
  TrackSpec spec = extra(TrackKind::Cue);
  spec.left = spec.right = 0;
  return spec;
}

TEST(MixerCuesTest, ACuePlaysOnceFromItsStartFrameAndItsSlotFreesOneBufferAfterItEnds) {
  MixerRig rig;
  rig.set_song({cue_spec()});
  rig.play(0);
  rig.render(300);
  auto clip = clip_of({0.5f, 0.25f, -0.5f});
  // The position is 300, so the cue at 310 starts 10 frames into the next buffer and plays its
  // three samples there.
  rig.post(MixerCommand::schedule_cue(310, clip));
  auto out = rig.render(20);
  for (std::size_t f = 0; f < 20; ++f) {
    const float expected = f == 10 ? 0.5f : f == 11 ? 0.25f : f == 12 ? -0.5f : 0.0f;
    ASSERT_EQ(at(out, 2, f, 0), expected) << f;
  }
  EXPECT_TRUE(rig.drain_retired().empty());  // played out, freed at the next buffer
  // The slot is cleared at the start of the following render, so the clip is retired only then.
  rig.render(1);
  const auto retired = rig.drain_retired();
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].kind, RetiredKind::CueClip);
  EXPECT_EQ(retired[0].address, clip.get());
}

TEST(MixerCuesTest, ACueWhoseStartHasPassedStartsAtOnceFromItsFirstSample) {
  MixerRig rig;
  rig.set_song({cue_spec()});
  rig.play(0);
  rig.render(300);
  // Frame 10 has passed, so the cue starts on the buffer's first frame.
  rig.post(MixerCommand::schedule_cue(10, clip_of({0.5f, 0.25f})));
  const auto out = rig.render(3);
  EXPECT_EQ(at(out, 2, 0, 0), 0.5f);
  EXPECT_EQ(at(out, 2, 1, 0), 0.25f);
  EXPECT_EQ(at(out, 2, 2, 0), 0.0f);
}

TEST(MixerCuesTest, AFifthCueIsRetiredAndNeverPlays) {
  MixerRig rig;
  rig.set_song({cue_spec()});
  rig.play(0);
  rig.render(300);
  // Four cues at frame 1000 fill every slot. The fifth, due at 400, finds no slot and is retired.
  for (int i = 0; i < 4; ++i) rig.post(MixerCommand::schedule_cue(1000, clip_of({0.125f})));
  auto fifth = clip_of({0.5f});
  rig.post(MixerCommand::schedule_cue(400, fifth));
  // Frames 300 to 899 never reach 1000, so nothing plays.
  const auto out = rig.render(600);
  for (const float sample : out) ASSERT_EQ(sample, 0.0f);
  const auto retired = rig.drain_retired();
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].address, fifth.get());
}

TEST(MixerCuesTest, CancellingOrDisablingEmptiesTheSlotsAndDisablingAddsNoVoice) {
  MixerRig rig;
  rig.set_song({stem(constant_source(100, 0.0f, 0.0f)), cue_spec()});
  rig.post(MixerCommand::schedule_cue(1000, clip_of({0.5f})));
  rig.post(MixerCommand::schedule_cue(1000, clip_of({0.5f})));
  // Cancelling empties both slots and retires both clips, even while stopped.
  rig.post(MixerCommand::CancelCues{});
  rig.render(1);
  EXPECT_EQ(rig.drain_retired().size(), 2u);

  MixerRig without_cue_voice;
  without_cue_voice.set_song({stem(constant_source(100, 0.0f, 0.0f))});
  // A disabled cue channel with no cue voice appends nothing.
  without_cue_voice.post(MixerCommand::SetCueChannel{false, false, false, 0, 1, 1.0f, 0.0f});
  without_cue_voice.post(MixerCommand::schedule_cue(0, clip_of({0.5f})));  // no cue voice: retired
  // 1600 frames are enough for the meters to publish a snapshot whose voice count can be read.
  without_cue_voice.render(1600);
  EXPECT_EQ(without_cue_voice.meters.read().voice_count, 1u);
  EXPECT_EQ(without_cue_voice.drain_retired().size(), 1u);
}

TEST(MixerCuesTest, SetCueChannelAppendsTheCueVoiceAndConfiguresIt) {
  MixerRig rig;
  rig.set_song({stem(constant_source(100, 0.0f, 0.0f))});
  // Enabling appends the cue voice on channel 1 alone, at half gain.
  rig.post(MixerCommand::SetCueChannel{true, false, false, 1, 1, 0.5f, 0.0f});
  rig.play(0);  // before the cue: a Play empties the cue slots
  rig.post(MixerCommand::schedule_cue(0, clip_of(std::vector<float>(2000, 0.5f))));
  auto out = rig.render(1600);
  EXPECT_EQ(rig.meters.read().voice_count, 2u);
  EXPECT_EQ(at(out, 2, 299, 1), ((0.5f + 0.5f) * 0.5f) * 0.5f);  // at once, no ramp
  // Disabling clears the cue slots at once, so the next buffer is silent without waiting for a
  // ramp.
  rig.post(MixerCommand::SetCueChannel{false, false, false, 1, 1, 0.5f, 0.0f});
  out = rig.render(10);
  for (const float sample : out) EXPECT_EQ(sample, 0.0f);
}

// A click track with one beat at time 0 and a single click voice.
Ref<ClickTrack> steady_click() {
  const ClickVoice voice{1000.0, 1.0, 1.0};
  auto track = ClickTrack::build(std::vector<double>{0.0}, {}, std::span(&voice, 1), 48000);
  EXPECT_TRUE(track.ok());
  return std::move(*track);
}

TEST(MixerClickTest, SetClickAppendsTheClickVoiceThenSwapsItsTrack) {
  MixerRig rig;
  rig.set_song({stem(constant_source(100, 0.0f, 0.0f))});
  auto first = steady_click();
  // The song has no click voice, so this call appends one on channel 1.
  rig.post(MixerCommand::set_click({false, false, 1, 1, 1.0f, 0.0f, nullptr}, first));
  rig.play(0);
  auto out = rig.render(300);
  const float x = first->sample_at(299);
  // Single output: the mono mix lands on channel 1 in two halves that sum to x.
  EXPECT_EQ(at(out, 2, 299, 1), ((x + x) * 0.5f) * 1.0f);
  auto second = steady_click();
  // A second set_click swaps the track in the existing voice and retires the first track.
  rig.post(MixerCommand::set_click({false, false, 1, 1, 1.0f, 0.0f, nullptr}, second));
  rig.render(1);
  const auto retired = rig.drain_retired();
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].address, first.get());
}

TEST(MixerClickTest, SetClickWithoutATrackSilencesTheVoiceWhichStaysUnmeteredAndUnsoloed) {
  MixerRig rig;
  rig.set_song({stem(constant_source(100000, 1.0f, 0.0f)), extra(TrackKind::Click, steady_click())});
  // With a null track the solo is dropped, so the stem keeps playing. The click voice plays and
  // meters nothing.
  rig.post(MixerCommand::set_click({false, true, 0, 1, 1.0f, 0.0f, nullptr}, nullptr));
  rig.play(0);
  const auto out = rig.render(1600);
  EXPECT_EQ(at(out, 2, 1599, 0), 1.0f);  // the stem is not silenced by a solo
  EXPECT_EQ(at(out, 2, 1599, 1), 0.0f);
  const MeterSnapshot& snapshot = rig.meters.read();
  EXPECT_EQ(snapshot.voice_count, 2u);
  // The click voice's meter stays at its default value.
  EXPECT_EQ(snapshot.voices[1], VoiceMeter{});
  EXPECT_EQ(rig.drain_retired().size(), 1u);  // the old track
}

TEST(MixerClickTest, VoicesAreAppendedOnlyUpTo32) {
  MixerRig rig;
  // 32 stems already fill the table, so neither the click voice nor the cue voice can be appended.
  // Only the click's track is a payload to retire.
  rig.set_song(std::vector<TrackSpec>(32, stem(constant_source(10, 0.0f, 0.0f))));
  auto track = steady_click();
  rig.post(MixerCommand::set_click({false, false, 0, 1, 1.0f, 0.0f, nullptr}, track));
  rig.post(MixerCommand::SetCueChannel{true, false, false, 0, 1, 1.0f, 0.0f});
  rig.render(1600);
  EXPECT_EQ(rig.meters.read().voice_count, 32u);
  const auto retired = rig.drain_retired();
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].address, track.get());
}

TEST(MixerPayloadTest, PayloadsThatCannotBeUsedAreRetiredNeverFreed) {
  auto source = constant_source(10, 0.0f, 0.0f);
  auto replacement = constant_source(10, 0.0f, 0.0f);
  auto track = steady_click();
  auto clip = clip_of({0.5f});
  MixerRig rig;
  // Each of these four posts leaves one payload retired: a click track with no table, a cue with
  // no table, a replacement for a voice that does not exist, and the source displaced by the real
  // swap.
  rig.post(MixerCommand::set_click({}, track));       // no table
  rig.post(MixerCommand::schedule_cue(0, clip));      // no table
  rig.set_song({stem(source)});
  rig.post(MixerCommand::swap_stem_source(1, replacement));  // no such voice
  rig.post(MixerCommand::swap_stem_source(0, replacement));  // the old audio goes
  rig.render(1);
  const auto retired = rig.drain_retired();
  ASSERT_EQ(retired.size(), 4u);
  EXPECT_EQ(retired[0].kind, RetiredKind::ClickTrack);
  EXPECT_EQ(retired[1].kind, RetiredKind::CueClip);
  EXPECT_EQ(retired[2].address, replacement.get());
  EXPECT_EQ(retired[3].address, source.get());
  // Retired payloads are handed back, not dropped. The displaced source is left with only the
  // test's reference.
  EXPECT_EQ(source->ref_count_for_testing(), 1u);
  EXPECT_EQ(replacement->ref_count_for_testing(), 2u);  // the mixer plays it
}

}  // namespace
}  // namespace mirelon::core
