// The buffer, the master gain, the output peaks, the meters and the last
// guards against values that are not finite.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/core/mixer/mixer_rig.h"
#include "tests/core/mixer/ulp.h"

namespace mirelon::core {
namespace {

using test::at;
using test::constant_source;
using test::MixerRig;
using test::stem;

// Stem outputs go to channel 2 (left) and channel 1 (right) of a three-channel stream. The
// source's left value of 1.0 therefore shows up on channel 2, while channel 0, which nothing
// feeds, stays 0.
TEST(MixerOutputTest, RendersWholeFramesAndZeroesTheRest) {
  MixerRig rig(48000, 3);
  rig.set_song({stem(constant_source(1000, 1.0f, 0.0f), 1.0f, 0.0f, 2, 1)});
  rig.play(0);
  rig.render(300);
  const auto out = rig.render_samples(1000, 3);  // 333 frames and one sample
  EXPECT_EQ(at(out, 3, 332, 2), 1.0f);
  EXPECT_EQ(at(out, 3, 332, 0), 0.0f);
  // Sample 999 is the one left over after 333 whole frames (1000 = 3 x 333 + 1). The rig fills
  // buffers with 123 first, so a 0 here shows that render wrote it.
  EXPECT_EQ(out[999], 0.0f);
  // 300 frames from the first render plus the 333 whole frames of this one; the leftover sample
  // advances nothing.
  EXPECT_EQ(rig.status->position(), 633u);
  EXPECT_EQ(rig.status->channels(), 3u);
}

// A buffer declared with zero channels holds no frames. Render zeroes it, and the queued play does
// not yet show in the status.
TEST(MixerOutputTest, ABufferWithoutChannelsIsZeroedAndChangesNoStatus) {
  MixerRig rig;
  rig.set_song({stem(constant_source(1000, 1.0f, 0.0f))});
  rig.play(0);
  const auto out = rig.render_samples(64, 0);
  for (const float sample : out) EXPECT_EQ(sample, 0.0f);
  EXPECT_EQ(rig.status->channels(), 0u);
  EXPECT_FALSE(rig.status->playing());
  const auto short_buffer = rig.render_samples(1, 2);  // shorter than one frame
  EXPECT_EQ(short_buffer[0], 0.0f);
  // With two channels the single sample makes zero frames, yet this render applies the queued
  // play. The position stays 0 because no frame was rendered.
  EXPECT_TRUE(rig.status->playing());
  EXPECT_EQ(rig.status->position(), 0u);
}

// Each of the 36 stems takes the channel pair 2v and 2v+1, so all 72 channels are filled. A
// 1600-frame render covers one meter period, so it leaves a snapshot to read.
TEST(MixerOutputTest, AWideStreamsPeaksCoverTheFirst64ChannelsAndItsMeters32Voices) {
  MixerRig rig(48000, 72);
  std::vector<TrackSpec> specs;
  for (std::uint16_t v = 0; v < 36; ++v) {
    specs.push_back(stem(constant_source(4000, 0.5f, 0.5f), 1.0f, -1.0f, static_cast<std::uint16_t>(2 * v),
                         static_cast<std::uint16_t>(2 * v + 1)));
  }
  rig.set_song(specs);
  rig.play(0);
  rig.render(1600);
  const auto peaks = rig.status->take_output_peaks();
  ASSERT_EQ(peaks.size(), 64u);
  EXPECT_EQ(peaks[0], 1.0f);  // pan -1: the right side folds into the left
  EXPECT_EQ(peaks[1], 0.0f);
  // Channel 62 is stem 31's left output, 0.5 + 0.5 after the fold; it is the last pair inside the
  // 64 reported peaks.
  EXPECT_EQ(peaks[62], 1.0f);
  const MeterSnapshot& snapshot = rig.meters.read();
  // 36 stems were loaded but the snapshot stops at 32 voices; voice 31 is the last one and is
  // still metered.
  EXPECT_EQ(snapshot.voice_count, 32u);
  EXPECT_EQ(snapshot.voices[31].peak_left, 1.0f);
}

// Frame 500 is the only one at -0.75. Peaks are magnitudes, so it reads as 0.75, and it must
// survive the second render, which holds only 0.25.
TEST(MixerOutputTest, OutputPeaksHoldTheLargestSinceTheLastTake) {
  MixerRig rig;
  rig.set_song({stem(test::make_source(
      1000, [](std::uint64_t i) { return i == 500 ? -0.75f : 0.25f; }, [](std::uint64_t) { return 0.0f; }))});
  rig.play(0);
  rig.render(600);
  rig.render(100);
  auto peaks = rig.status->take_output_peaks();
  ASSERT_EQ(peaks.size(), 2u);
  EXPECT_EQ(peaks[0], 0.75f);
  EXPECT_EQ(peaks[1], 0.0f);
  // The take cleared the held peak, so this buffer reports only its own 0.25.
  rig.render(100);
  EXPECT_EQ(rig.status->take_output_peaks()[0], 0.25f);
}

TEST(MixerOutputTest, TheMasterGainRampsEverySample) {
  // The rig starts the master gain at 0.5, so by frame 299 the full-scale left input reads 0.5.
  MixerRig rig(48000, 2, 0.5f);
  rig.set_song({stem(constant_source(10000, 1.0f, 0.0f))});
  rig.play(0);
  auto out = rig.render(300);
  EXPECT_EQ(at(out, 2, 299, 0), 0.5f);
  rig.post(MixerCommand::SetMasterGain{0.25f});
  out = rig.render(480);
  // The expected gains come from LinearRamp itself, retargeted from 0.5 to 0.25 over 480 frames.
  // Each frame must match the ramp's own advance to the bit, so the gain moves per frame and not
  // once per buffer.
  const auto master = test::ramp_values(0.5f, 0.25f, 480, 480);
  for (std::size_t f = 0; f < 480; ++f) ASSERT_EQ(at(out, 2, f, 0), 1.0f * master[f]) << f;
}

TEST(MixerMetersTest, PublishEveryMeterPeriod) {
  struct Case {
    std::size_t buffer_frames;
    int calls;
    int expected_publications;
  };
  // Each case is {frames per buffer, renders, snapshots expected}. The period is 1600 frames, a
  // buffer publishes at most once, and the count restarts after a publication. So 480-frame
  // buffers publish at every fourth call (1920 frames), three 4096-frame buffers publish three
  // times, and two 1599-frame buffers publish once.
  const Case cases[] = {{480, 8, 2}, {4096, 3, 3}, {1600, 2, 2}, {1599, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffer_frames);
    MixerRig rig;
    rig.set_song({stem(constant_source(100000, 0.5f, 0.0f))});
    int published = 0;
    for (int i = 0; i < c.calls; ++i) {
      rig.render(c.buffer_frames);
      if (rig.meters.has_new()) ++published;
      rig.meters.read();
      if (c.buffer_frames == 480) {
        EXPECT_EQ(published, (i + 1) / 4) << i;
      }
    }
    EXPECT_EQ(published, c.expected_publications);
  }
}

// Voice 0 is a square wave with a 16-frame period (8 frames at 0.5, 8 at -0.25), panned hard left.
// 4096 frames hold 256 whole periods, so exactly half the frames sit at each level.
TEST(MixerMetersTest, MeasureEachVoicesRmsAndPeakOverTheWholePeriod) {
  MixerRig rig;
  const auto square = [](std::uint64_t i) { return (i / 8) % 2 == 0 ? 0.5f : -0.25f; };
  rig.set_song({stem(test::make_source(100000, square, [](std::uint64_t) { return 0.0f; }), 1.0f, -1.0f),
                stem(constant_source(100000, 0.0f, 0.5f), 0.5f, 1.0f)});
  rig.play(0);
  rig.render(4096);  // the transport ramp
  // Reading here discards the snapshot that covers the ramp, so the next one measures steady
  // levels.
  rig.meters.read();
  rig.render(4096);
  const MeterSnapshot& snapshot = rig.meters.read();
  ASSERT_EQ(snapshot.voice_count, 2u);
  // Voice 0 on the left only: half its frames at 0.5, half at -0.25.
  EXPECT_TRUE(test::within_one_ulp(snapshot.voices[0].rms_left, std::sqrt(0.5f * 0.25f + 0.5f * 0.0625f)));
  EXPECT_EQ(snapshot.voices[0].peak_left, 0.5f);
  EXPECT_EQ(snapshot.voices[0].rms_right, 0.0f);
  // Voice 1 at gain 0.5 on the right only: (0.5 + 0) x 0.5.
  EXPECT_EQ(snapshot.voices[1].rms_right, 0.25f);
  EXPECT_EQ(snapshot.voices[1].peak_right, 0.25f);
  // Voice 2 was never loaded, so its meter must equal a default-constructed VoiceMeter.
  EXPECT_EQ(snapshot.voices[2], VoiceMeter{});
}

TEST(MixerMetersTest, ANewSongOrAnUnloadStartsTheMetersAfresh) {
  MixerRig rig;
  rig.set_song({stem(constant_source(100000, 1.0f, 0.0f), 1.0f, -1.0f)});
  rig.play(0);
  // After 1000 played frames the song is unloaded; the 1600-frame render that follows publishes a
  // snapshot with no voices.
  rig.render(1000);
  rig.post(MixerCommand::UnloadSong{});
  rig.render(1600);
  const MeterSnapshot& snapshot = rig.meters.read();
  EXPECT_EQ(snapshot.voice_count, 0u);
  EXPECT_EQ(snapshot.voices[0], VoiceMeter{});
  EXPECT_EQ(rig.status->position(), 1000u);  // kept without a table
}

// Broken audio must never reach the device or the meters as NaN or infinity.
TEST(MixerOutputTest, SamplesThatAreNotFiniteAreWrittenAsZeroAndMeteredAsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  MixerRig rig;
  // Voice 0 feeds channel 0 only, with NaN on every third left frame and infinity on every fifth
  // right frame. Pan -1 folds the right into the left, so both kinds of bad value reach the same
  // output. Voice 1 feeds channel 1 only.
  rig.set_song({stem(test::make_source(
                         100000, [&](std::uint64_t i) { return i % 3 == 0 ? nan : 0.5f; },
                         [&](std::uint64_t i) { return i % 5 == 0 ? inf : 0.5f; }),
                     1.0f, -1.0f, 0, 0),
                stem(constant_source(100000, 0.25f, 0.25f), 1.0f, 0.0f, 1, 1)});
  rig.play(0);
  for (int i = 0; i < 4; ++i) {
    const auto out = rig.render(1600);
    for (std::size_t f = 0; f < 1600; ++f) {
      ASSERT_TRUE(std::isfinite(at(out, 2, f, 0))) << f;
      // From frame 240 on, channel 1 must carry exactly voice 1's steady 0.25, so voice 0's bad
      // values never spill into another channel.
      if (f >= 240) {
        ASSERT_EQ(at(out, 2, f, 1), 0.25f) << f;  // the other channel is untouched
      }
    }
    const MeterSnapshot& snapshot = rig.meters.read();
    for (const VoiceMeter& meter : snapshot.voices) {
      EXPECT_TRUE(std::isfinite(meter.rms_left) && std::isfinite(meter.peak_left) &&
                  std::isfinite(meter.rms_right) && std::isfinite(meter.peak_right));
    }
    // Most of voice 0's frames are finite (0.5 + 0.5 = 1.0 after the fold), yet its left RMS reads
    // exactly 0 for each 1600-frame period rather than an average of the finite frames.
    EXPECT_EQ(snapshot.voices[0].rms_left, 0.0f);
  }
  for (const float peak : rig.status->take_output_peaks()) EXPECT_TRUE(std::isfinite(peak));
}

TEST(MixerOutputTest, ABufferWithFewerChannelsThanTheStreamStaysInsideItsFrames) {
  MixerRig rig(48000, 8);
  rig.set_song({stem(constant_source(10000, 1.0f, 0.0f), 1.0f, 0.0f, 6, 7)});
  rig.play(0);
  const auto out = rig.render_samples(2 * 300, 2);
  // The left output, routed to stream channel 6, reaches channel 1 of the two-channel buffer, and
  // channel 0 gets nothing.
  EXPECT_EQ(at(out, 2, 299, 1), 1.0f + 0.0f);
  EXPECT_EQ(at(out, 2, 299, 0), 0.0f);
}

TEST(MixerOutputTest, ABufferWithMoreChannelsThanTheStreamGetsSilenceOnTheExtraOnes) {
  MixerRig rig(48000, 2);
  rig.set_song({stem(constant_source(10000, 1.0f, 1.0f), 1.0f, -1.0f)});
  rig.play(0);
  const auto out = rig.render_samples(4 * 300, 4);  // the rig fills buffers with 123 first
  // Pan -1 folds the right 1.0 into the left 1.0, giving 2.0 on channel 0.
  EXPECT_EQ(at(out, 4, 299, 0), 2.0f);
  for (std::size_t f = 0; f < 300; ++f) {
    ASSERT_EQ(at(out, 4, f, 2), 0.0f) << f;
    ASSERT_EQ(at(out, 4, f, 3), 0.0f) << f;
  }
}

}  // namespace
}  // namespace mirelon::core
