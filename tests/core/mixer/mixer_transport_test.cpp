// Transport: play, pause, stop, seek, scheduled jumps, the click pre-roll,
// song fades and the crossfade to the next song.

#include <gtest/gtest.h>

#include <limits>

#include "tests/core/mixer/mixer_rig.h"

namespace mirelon::core {
namespace {

using test::at;
using test::left_counting_source;
using test::left_counting_value;
using test::MixerRig;
using test::ramp_values;
using test::stem;

// The largest frame number, used to check that positions saturate at the top of the range instead
// of wrapping.
constexpr std::uint64_t kMaxFrame = std::numeric_limits<std::uint64_t>::max();

// A play with a 480-frame fade resets the stem's gain to 0.001 and ramps it to its 0.8 target
// while the transport climbs from zero over 240 frames. The expected sample follows the mixer's
// product order, (gain × mute-solo) × (transport × song fade), with each unit factor written as
// 1.0f so the bits match exactly.
TEST(MixerTransportTest, PlayRampsEveryVoiceFromTheStartGainAndTheTransportFromZero) {
  MixerRig rig;
  rig.set_song({stem(left_counting_source(4000), 0.8f)});
  rig.post(MixerCommand::Stop{});
  rig.play(1000, 0, 480, 0.001f);
  const auto out = rig.render(600);
  const auto gain = ramp_values(0.001f, 0.8f, 480, 600);
  const auto transport = ramp_values(0.0f, 1.0f, 240, 600);
  for (std::size_t f = 0; f < 600; ++f) {
    ASSERT_EQ(at(out, 2, f, 0), left_counting_value(1000 + f) * ((gain[f] * 1.0f) * (transport[f] * 1.0f))) << f;
    // With a left-only source the right output is r × pan sine, which is zero.
    ASSERT_EQ(at(out, 2, f, 1), 0.0f) << f;
  }
  // The last frame of the ramp lands exactly on the target, not on the accumulated steps.
  EXPECT_EQ(gain[479], 0.8f);
  // 1000 plus 600 rendered frames.
  EXPECT_EQ(rig.status->position(), 1600u);
  EXPECT_TRUE(rig.status->playing());
}

// Without a song the play is dropped and nothing starts. Later, a play while already playing must
// neither move the position to 3000 nor empty the cue slots as a fresh play would.
TEST(MixerTransportTest, PlayWhilePlayingOrWithoutASongChangesNothing) {
  MixerRig rig;
  rig.play(500);
  rig.render(10);
  EXPECT_FALSE(rig.status->playing());

  rig.set_song({stem(left_counting_source(4000)), test::extra(TrackKind::Cue)});
  rig.play(100);
  rig.render(300);
  auto clip = CueClip::make(std::vector<float>(50, 0.25f));
  rig.post(MixerCommand::schedule_cue(0, *clip));
  rig.play(3000);  // ignored: the cue stays and the position carries on
  const auto out = rig.render(10);
  // 100 + 300 + 10: the position kept running from the first play.
  EXPECT_EQ(rig.status->position(), 410u);
  // The cue was scheduled at frame 0, which has passed, so its first sample plays at once. At
  // centre pan its right side folds into the left by kCentrePanCos.
  EXPECT_EQ(at(out, 2, 0, 0), left_counting_value(400) + (0.25f + 0.25f * kCentrePanCos));
  // The clip still sits in its slot, so nothing has been retired.
  EXPECT_TRUE(rig.drain_retired().empty());
}

TEST(MixerTransportTest, APlayDuringThePauseFadeClimbsBackFromWhereTheTransportWas) {
  MixerRig rig;
  rig.set_song({stem(left_counting_source(10000))});
  rig.play(0);
  rig.render(300);
  // The pause ramps the transport down over 240 frames. Only 100 are rendered, so the fade is
  // still part way down when the play arrives.
  rig.post(MixerCommand::Pause{});
  auto out = rig.render(100);
  const auto down = ramp_values(1.0f, 0.0f, 240, 100);
  for (std::size_t f = 0; f < 100; ++f) ASSERT_EQ(at(out, 2, f, 0), left_counting_value(300 + f) * down[f]) << f;
  EXPECT_FALSE(rig.status->playing());
  EXPECT_EQ(rig.status->position(), 400u);  // the song moves on during the fade

  // The transport is still above zero, so the play ramps up from down[99] instead of restarting
  // from silence. Frame 400 is where the song already stands.
  rig.play(400);
  out = rig.render(300);
  const auto up = ramp_values(down[99], 1.0f, 240, 300);
  for (std::size_t f = 0; f < 300; ++f) ASSERT_EQ(at(out, 2, f, 0), left_counting_value(400 + f) * up[f]) << f;
}

TEST(MixerTransportTest, APausedFullyFadedSongStandsStillAndIsSilent) {
  MixerRig rig;
  rig.set_song({stem(left_counting_source(10000))});
  rig.play(0);
  rig.render(100);
  rig.post(MixerCommand::Pause{});
  // These 240 frames complete the pause fade. From then on the song is skipped entirely, so the
  // position freezes at 100 + 240 = 340.
  rig.render(240);
  EXPECT_EQ(rig.status->position(), 340u);
  const auto out = rig.render(500);
  EXPECT_EQ(rig.status->position(), 340u);
  for (const float sample : out) ASSERT_EQ(sample, 0.0f);
}

TEST(MixerTransportTest, StopSilencesAtOnceAndReturnsToFrameZero) {
  MixerRig rig;
  rig.set_song({stem(left_counting_source(10000))});
  rig.play(5000);
  rig.render(300);
  // Unlike a pause, a stop zeroes the transport with no ramp.
  rig.post(MixerCommand::Stop{});
  const auto out = rig.render(100);
  for (const float sample : out) ASSERT_EQ(sample, 0.0f);
  EXPECT_EQ(rig.status->position(), 0u);
  EXPECT_FALSE(rig.status->playing());
}

TEST(MixerTransportTest, ASeekCutsAtOnceWithoutACrossfade) {
  MixerRig rig;
  rig.set_song({stem(left_counting_source(10000))});
  rig.play(0);
  rig.render(300);
  // A seek moves the position directly and is not counted as a jump: 7000 + 4 rendered frames =
  // 7004.
  rig.post(MixerCommand::Seek{7000});
  const auto out = rig.render(4);
  for (std::size_t f = 0; f < 4; ++f) EXPECT_EQ(at(out, 2, f, 0), left_counting_value(7000 + f));
  EXPECT_EQ(rig.status->jumps(), 0u);
  EXPECT_EQ(rig.status->position(), 7004u);
}

TEST(MixerTransportTest, AJumpCrossfadesTheOldStreamOutOver128Frames) {
  MixerRig rig;
  rig.set_song({stem(left_counting_source(60000))});
  rig.play(47600);
  rig.render(300);
  // The position is 47900 here, so the jump at 48000 is armed. It fires 100 frames into the next
  // buffer and lands on frame 0.
  rig.post(MixerCommand::ScheduleJump{48000, 0});
  const auto out = rig.render(400);
  for (std::size_t f = 0; f < 100; ++f) ASSERT_EQ(at(out, 2, f, 0), left_counting_value(47900 + f)) << f;
  for (std::size_t i = 0; i < 300; ++i) {
    // The old stream's weight is 128/128 on the jump frame and falls by 1/128 per frame. So old
    // frame 48000 is heard alone first, and old frame 48127 is heard last at weight 1/128.
    const float w = i < 128 ? static_cast<float>(128 - i) / 128.0f : 0.0f;
    float expected = left_counting_value(i);
    if (w > 0.0f) expected = expected * (1.0f - w) + left_counting_value(48000 + i) * w;
    ASSERT_EQ(at(out, 2, 100 + i, 0), expected) << i;
  }
  EXPECT_EQ(rig.status->jumps(), 1u);
  // The 300 frames after the jump count up from 0.
  EXPECT_EQ(rig.status->position(), 300u);
}

TEST(MixerTransportTest, AJumpFromAFrameAlreadyPassedIsNotArmed) {
  MixerRig rig;
  rig.set_song({stem(left_counting_source(60000))});
  rig.play(1000);
  rig.render(100);
  // The position is already 1100, past 1050, so the jump is never armed and the song runs on to
  // 1100 + 1000.
  rig.post(MixerCommand::ScheduleJump{1050, 0});
  rig.render(1000);
  EXPECT_EQ(rig.status->jumps(), 0u);
  EXPECT_EQ(rig.status->position(), 2100u);
}

TEST(MixerTransportTest, ThePreRollPlaysOnlyTheClickAndRunsOnlyWithAClickVoice) {
  const ClickVoice voice{1000.0, 1.0, 0.05};
  // Three beats, the last at time 0, give the click something to play before the song starts.
  auto track = ClickTrack::build(std::vector<double>{-2.0, -1.0, 0.0}, {}, std::span(&voice, 1), 48000);
  ASSERT_TRUE(track.ok());
  TrackSpec click = test::extra(TrackKind::Click, *track);
  // Both sides of the click go to channel 2, which makes it a single-output voice on the
  // four-channel rig.
  click.left = click.right = 2;

  MixerRig rig(48000, 4);
  rig.set_song({stem(left_counting_source(1000)), click});
  // A 96000-frame pre-roll, rendered in 4800-frame buffers.
  rig.play(0, 96000);
  const auto transport = ramp_values(0.0f, 1.0f, 240, 96000);
  for (std::uint64_t done = 0; done < 96000; done += 4800) {
    const auto out = rig.render(4800);
    for (std::size_t f = 0; f < 4800; ++f) {
      // During the pre-roll the click is read at the song position minus the pre-roll frames still
      // to go, so it runs from -96000 up to -1.
      const float x = (*track)->sample_at(static_cast<std::int64_t>(done + f) - 96000);
      // Stems stay silent during the pre-roll.
      ASSERT_EQ(at(out, 4, f, 0), 0.0f) << done + f;
      // A single-output voice adds half its mono mix twice to the same channel, and the halves sum
      // to the whole. The transport ramp still applies.
      ASSERT_EQ(at(out, 4, f, 2), ((x + x) * 0.5f) * (1.0f * transport[done + f])) << done + f;
    }
    // The song position does not move until the pre-roll is used up.
    ASSERT_EQ(rig.status->position(), 0u);
  }
  auto out = rig.render(10);
  EXPECT_EQ(at(out, 4, 0, 0), left_counting_value(0));  // the stems start after the pre-roll
  EXPECT_EQ(rig.status->position(), 10u);

  MixerRig without_click;
  without_click.set_song({stem(left_counting_source(1000))});
  // Without a click voice the pre-roll is dropped, so frame 299 of the buffer is frame 299 of the
  // stem.
  without_click.play(0, 96000);
  out = without_click.render(300);
  EXPECT_EQ(at(out, 2, 299, 0), left_counting_value(299));
}

TEST(MixerTransportTest, APreRollReachingBeyondTheSignedRangeSaturatesItsClock) {
  const ClickVoice voice{1000.0, 1.0, 0.05};
  // The beat times lie far outside any frame range, and the pre-roll is the largest frame count.
  auto track = ClickTrack::build(std::vector<double>{-1e300, 0.0, 1e300}, {}, std::span(&voice, 1), 48000);
  ASSERT_TRUE(track.ok());
  // Starting from 0, the click clock would fall below the signed minimum; starting from kMaxFrame,
  // it lands on 0. Every sample must stay finite in both cases.
  const std::uint64_t starts[] = {0, kMaxFrame};
  for (const std::uint64_t start : starts) {
    MixerRig rig;
    rig.set_song({test::extra(TrackKind::Click, *track)});
    rig.play(start, kMaxFrame);
    for (const float sample : rig.render(1000)) ASSERT_TRUE(std::isfinite(sample));
    // 1000 frames do not use up the pre-roll, so the position stays at its start.
    EXPECT_EQ(rig.status->position(), start);
  }
}

TEST(MixerTransportTest, PositionsSaturateAtTheTopOfTheRangeInsteadOfWrapping) {
  MixerRig rig;
  rig.set_song({stem(left_counting_source(1000))});
  rig.play(kMaxFrame - 10);
  rig.render(100);
  // kMaxFrame - 10 plus 100 frames stops at kMaxFrame.
  EXPECT_EQ(rig.status->position(), kMaxFrame);

  // A jump from the very top: its source saturates too.
  rig.post(MixerCommand::ScheduleJump{kMaxFrame, 5});
  const auto out = rig.render(200);
  // The jump is armed because kMaxFrame is not below the position. It fires on the first frame and
  // lands on 5.
  EXPECT_EQ(rig.status->jumps(), 1u);
  // 5 + 200.
  EXPECT_EQ(rig.status->position(), 205u);
  // On the jump frame the old stream has full weight, so the new stream's share is multiplied by
  // zero. The old frame at kMaxFrame lies past the 1000-frame source.
  EXPECT_EQ(at(out, 2, 0, 0), left_counting_value(5) * (1.0f - 1.0f));
  // After 128 frames the crossfade is over, and buffer frame 199 reads frame 5 + 199 = 204.
  EXPECT_EQ(at(out, 2, 199, 0), left_counting_value(204));

  // An outgoing song at the top keeps its place there.
  rig.post(MixerCommand::Seek{kMaxFrame - 3});
  rig.post(MixerCommand::CrossfadeOut{false, 0, 1.0f, 9});
  rig.render(100);
  // kMaxFrame - 3 plus 100 frames saturates at kMaxFrame, which the signed status reports as the
  // largest int64.
  EXPECT_EQ(rig.status->outgoing_position(), std::numeric_limits<std::int64_t>::max());
}

TEST(MixerTransportTest, TheSongFadeFollowsItsPowerRampAndComesBackFromSilence) {
  MixerRig rig;
  rig.set_song({stem(test::constant_source(100000, 1.0f, 0.0f))});
  rig.play(0);
  rig.render(240);
  // A power ramp to 0.001 over 480 frames, started after the 240-frame transport ramp has ended.
  rig.post(MixerCommand::SetSongFade{0.001f, 480});
  auto out = rig.render(480);
  PowerRamp fade;
  fade.retarget(0.001f, 480);
  // A PowerRamp driven locally with the same target and length gives the same gain on every frame.
  for (std::size_t f = 0; f < 480; ++f) ASSERT_EQ(at(out, 2, f, 0), 1.0f * (1.0f * fade.advance())) << f;

  // Zero frames take effect at once, so the output is fully silent.
  rig.post(MixerCommand::SetSongFade{0.0f, 0});
  out = rig.render(10);
  EXPECT_EQ(at(out, 2, 9, 0), 0.0f);
  // Rising from silence, the ramp starts from its floor, not from zero. Each sample must be finite
  // and no smaller than the one before, ending exactly on 1.
  rig.post(MixerCommand::SetSongFade{1.0f, 4800});
  out = rig.render(4800);
  float previous = 0.0f;
  for (std::size_t f = 0; f < 4800; ++f) {
    const float sample = at(out, 2, f, 0);
    ASSERT_TRUE(std::isfinite(sample) && sample >= previous) << f;
    previous = sample;
  }
  EXPECT_EQ(previous, 1.0f);
}

TEST(MixerTransportTest, ACrossfadePlaysTheOutgoingSongUntilItsTokenEndsIt) {
  MixerRig rig;
  auto first = test::build_table({stem(left_counting_source(10000))});
  const void* first_address = first.get();
  rig.post(MixerCommand::set_song(std::move(first)));
  rig.play(0);
  rig.render(300);
  rig.post(MixerCommand::CrossfadeOut{true, 0, 0.5f, 7});  // 0 frames fade over 1
  auto out = rig.render(10);
  // The outgoing song is mixed without the transport. With the one-frame fade it already sits at
  // 0.5 on its first frame.
  EXPECT_EQ(at(out, 2, 0, 0), left_counting_value(300) * 0.5f);
  EXPECT_EQ(at(out, 2, 9, 0), left_counting_value(309) * 0.5f);
  // Moving the song to the outgoing side leaves nothing playing as the current song.
  EXPECT_FALSE(rig.status->playing());
  // 300 + 10.
  EXPECT_EQ(rig.status->outgoing_position(), 310);
  EXPECT_EQ(rig.status->crossfade_token(), 7u);

  rig.post(MixerCommand::EndCrossfade{6});  // an older token: nothing
  rig.render(10);
  EXPECT_TRUE(rig.drain_retired().empty());
  // The outgoing song kept running: 310 + 10.
  EXPECT_EQ(rig.status->outgoing_position(), 320);

  rig.post(MixerCommand::EndCrossfade{7});
  out = rig.render(10);
  // There is no current song, so once the outgoing one ends the output is silent.
  for (const float sample : out) EXPECT_EQ(sample, 0.0f);
  const auto retired = rig.drain_retired();
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].kind, RetiredKind::SongTable);
  EXPECT_EQ(retired[0].address, first_address);
  // -1 reports that there is no outgoing song.
  EXPECT_EQ(rig.status->outgoing_position(), -1);
}

TEST(MixerTransportTest, ASecondCrossfadeRetiresTheFirstOutgoingSongAtOnce) {
  MixerRig rig;
  auto first = test::build_table({stem(left_counting_source(100))});
  const void* first_address = first.get();
  rig.post(MixerCommand::set_song(std::move(first)));
  rig.post(MixerCommand::CrossfadeOut{true, 4800, 0.001f, 1});
  rig.set_song({stem(left_counting_source(100))});
  // A second crossfade replaces the first outgoing song, so the first table is retired within the
  // next buffer and the token becomes 2.
  rig.post(MixerCommand::CrossfadeOut{true, 4800, 0.001f, 2});
  rig.render(10);
  const auto retired = rig.drain_retired();
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].address, first_address);
  EXPECT_EQ(rig.status->crossfade_token(), 2u);
}

}  // namespace
}  // namespace mirelon::core
