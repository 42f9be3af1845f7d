// The click and cue controls through AudioEngine on the fake output host:
// the click set, replaced and removed while it plays; the cue channel
// configured; cue clips stored (at most 256 ids) and scheduled, made at the
// output rate once per rate; the diagnostics that make a dropped clip or
// an unscheduled cue visible.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/base/diagnostics.h"
#include "engine/controls/cue_clip_table.h"
#include "engine/songs/song_slots.h"
#include "tests/engine/controls/control_fixtures.h"
#include "tests/engine/support/engine_harness.h"

namespace mirelon::engine {
namespace {

using test::EngineHarness;
using test::sample;

// The "[native-audio] " lines printed while it lives.
class EngineDiagnostics {
 public:
  // The list is copied under the lock, so the caller gets a snapshot while the capture may go on
  // appending lines.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  // Members are built in declaration order, so mutex_ and lines_ already exist before the capture
  // can call this lambda.
  core::DiagnosticCapture capture_{[this](std::string_view line) {
    // Lines from outside the engine are ignored, so a test can compare the whole list against the
    // engine's own texts.
    if (!line.starts_with("[native-audio] ")) return;
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }};
};

// Beat k falls at 0.1·k s, which is frame 4800·k at 48 kHz; every beat uses level 0, and the only
// voice is 1000 Hz with amplitude 1 for 0.01 s.
engine::ClickConfig every_tenth_second(int beats) {
  engine::ClickConfig click{.times = {}, .levels = {}, .voices = {{1000, 1, 0.01}}, .outputs = std::nullopt};
  for (int beat = 0; beat < beats; ++beat) {
    click.times.push_back(0.1 * beat);
    click.levels.push_back(0);
  }
  return click;
}

// An engine with a stream and an active song of one stem at 0.25, playing.
struct PlayingSong {
  PlayingSong() {
    h.start();
    h.open_stream();
    h.settle();  // the open's own restore of the active song comes first
    test::install_active_song(h.engine(), test::song_slot("song", {test::stereo_source(96000, 0.25f, 0.25f)}));
  }
  // The copy is taken under the engine lock. active_song_slot is dereferenced without a check, so
  // an active song must exist.
  SongSlot slot() {
    EngineLock state = h.engine().lock_state();
    return *active_song_slot(*state);
  }
  EngineHarness h;
};

TEST(ClickControls, SetReplaceAndRemoveWhilePlaying) {
  PlayingSong p;
  // The first 4800 frames play before the click is set, so the next block starts exactly on the
  // beat at 0.1 s.
  p.h.pump(4800);
  p.h.engine().set_click(every_tenth_second(40));
  std::vector<float> out = p.h.pump(4800);  // a beat at 4800
  // A 1000 Hz tone at 48 kHz has a 48-frame period, so 12 frames after the beat is its
  // quarter-period peak, added on top of the stem's 0.25.
  EXPECT_NEAR(sample(out, 12, 0), 0.25f + 0.99923f, 1e-4f);
  // A reference to the first track is kept, to check later that the engine has let go of it.
  const core::Ref<core::ClickTrack> first = p.slot().click->track;
  EXPECT_EQ(first->beats().size(), 40u);

  // A second click replaces the first's track in the same voice.
  engine::ClickConfig quieter = every_tenth_second(30);
  quieter.volume_db = -6;
  p.h.engine().set_click(quieter);
  p.h.pump(4800);
  out = p.h.pump(4800);  // a beat at 14400, the level ramp long over
  // -6 dB scales the peak by 10^(-6/20) ≈ 0.5011872.
  EXPECT_NEAR(sample(out, 12, 0), 0.25f + 0.99923f * 0.5011872f, 1e-4f);
  EXPECT_EQ(p.slot().extras, std::vector<ExtraChannel>{ExtraChannel::Click});
  EXPECT_EQ(p.slot().click->track->beats().size(), 30u);
  // The housekeeping pass retires the replaced track, after which `first` is its only holder.
  p.h.housekeeping_pass();
  EXPECT_EQ(first->ref_count_for_testing(), 1u) << "the old track retired and let go";

  p.h.engine().set_click(std::nullopt);
  out = p.h.pump(4800);  // a beat would be at 19200
  EXPECT_FLOAT_EQ(sample(out, 12, 0), 0.25f) << "the click stops";
  EXPECT_FALSE(p.slot().click.has_value());
  // Removing the click leaves Click listed in extras: the voice keeps its place.
  EXPECT_EQ(p.slot().extras, std::vector<ExtraChannel>{ExtraChannel::Click});

  // No click state: its controls store nothing.
  p.h.engine().set_stem_volume("__click__", -6);
  // "__click__" is the click's name in the stem controls; with no click stored, the call must not
  // create one.
  EXPECT_FALSE(p.slot().click.has_value());
}

// 150000 beats at 0.5 s spacing; only the first 100000 are kept, in the times, the levels and the
// built track alike.
TEST(ClickControls, BeatTimesAreCutTo100000) {
  PlayingSong p;
  engine::ClickConfig click = every_tenth_second(0);
  for (int beat = 0; beat < 150000; ++beat) {
    click.times.push_back(0.5 * beat);
    click.levels.push_back(0);
  }
  p.h.engine().set_click(click);
  const SongSlot slot = p.slot();
  EXPECT_EQ(slot.click->times.size(), 100000u);
  EXPECT_EQ(slot.click->levels.size(), 100000u);
  EXPECT_EQ(slot.click->track->beats().size(), 100000u);
}

TEST(ClickControls, WithoutAnActiveSongTheConfigurationIsDropped) {
  EngineHarness h;
  h.start();
  h.open_stream();
  // The slot is pushed without being made active, so the click and cue settings below find no
  // active song and leave it untouched.
  h.engine().lock_state()->slots.push_back(test::song_slot("kept", {test::stereo_source(16, 0, 0)}));
  h.engine().set_click(every_tenth_second(4));
  h.engine().set_cue_channel(engine::CueChannelConfig{});
  EngineLock state = h.engine().lock_state();
  EXPECT_FALSE(state->slots[0].click.has_value());
  EXPECT_FALSE(state->slots[0].cue.has_value());
  EXPECT_TRUE(state->slots[0].extras.empty());
}

TEST(CueControls, DisablingACueChannelNeverSetAddsNothing) {
  PlayingSong p;
  p.h.engine().set_cue_channel(std::nullopt);
  EXPECT_TRUE(p.slot().extras.empty());
  p.h.engine().load_cue_clip("intro", 48000, std::vector<float>(4800, 0.5f));
  // schedule_cue answers true because the clip was queued, but nothing sounds: the output at frame
  // 1000 is the stem alone.
  EXPECT_TRUE(p.h.engine().schedule_cue("intro", 0)) << "queued, though no cue voice will play it";
  const std::vector<float> out = p.h.pump(1024);
  EXPECT_FLOAT_EQ(sample(out, 1000, 0), 0.25f);
}

TEST(CueControls, AScheduledClipPlaysAtItsSongTime) {
  PlayingSong p;
  p.h.engine().set_cue_channel(engine::CueChannelConfig{.volume_db = -6, .outputs = std::nullopt});
  EXPECT_EQ(p.slot().extras, std::vector<ExtraChannel>{ExtraChannel::Cues});
  p.h.engine().load_cue_clip("verse", 48000, std::vector<float>(480, 0.5f));
  // 0.05 s at 48 kHz is frame 2400.
  ASSERT_TRUE(p.h.engine().schedule_cue("verse", 0.05));  // frame 2400
  std::vector<float> out = p.h.pump(4800);
  EXPECT_FLOAT_EQ(sample(out, 2399, 0), 0.25f);
  // The clip's 0.5 is scaled by the -6 dB gain of 0.5011872 and lands on both channels, here
  // checked on the left at frame 2400 and on the right at frame 2879.
  EXPECT_NEAR(sample(out, 2400, 0), 0.25f + 0.5f * 0.5011872f, 1e-6f);
  EXPECT_NEAR(sample(out, 2879, 1), 0.25f + 0.5f * 0.5011872f, 1e-6f);
  // 480 samples cover frames 2400 to 2879, so frame 2880 holds the stem alone.
  EXPECT_FLOAT_EQ(sample(out, 2880, 0), 0.25f) << "480 samples, once";

  // A time already passed starts the clip as soon as the cue voice renders.
  ASSERT_TRUE(p.h.engine().schedule_cue("verse", -1));
  out = p.h.pump(256);
  EXPECT_NEAR(sample(out, 0, 0), 0.25f + 0.5f * 0.5011872f, 1e-6f);

  // Disabled: the channel is muted and its cues cancelled.
  p.h.engine().set_cue_channel(std::nullopt);
  // After the channel is disabled, the next block holds the stem alone.
  out = p.h.pump(1024);
  EXPECT_FLOAT_EQ(sample(out, 1000, 0), 0.25f);
  EXPECT_FALSE(p.slot().cue.has_value());
}

// Both a missing output rate and an unknown id make schedule_cue answer false.
TEST(CueControls, ScheduleAnswersFalseWhenNothingCanBeQueued) {
  EngineHarness h;
  h.start();
  h.engine().load_cue_clip("intro", 48000, {0.5f});
  // A clip can be stored before any stream opens; without an output rate it cannot be scheduled.
  EXPECT_FALSE(h.engine().schedule_cue("intro", 0)) << "no stream has opened";
  h.open_stream();
  EXPECT_FALSE(h.engine().schedule_cue("outro", 0)) << "never loaded";
  EXPECT_TRUE(h.engine().schedule_cue("intro", 0));
}

// An 800-sample clip at 8000 Hz lasts 0.1 s, which is 4800 frames at 48 kHz and 4410 at 44.1 kHz.
// The cached clip is reused while the rate holds and rebuilt when it changes.
TEST(CueControls, AClipIsMadeOncePerOutputRate) {
  EngineHarness h;
  // A second fake device, defaulting to 44.1 kHz, lets the test reopen the stream at a different
  // rate; it is later chosen by the id "fake:c".
  h.fake.add_device({.device_id = "c", .name = "Interface", .default_config = {output::SampleFormat::F32, 2, 44100}});
  h.start();
  h.open_stream();
  h.engine().load_cue_clip("count-in", 8000, std::vector<float>(800, 0.5f));
  ASSERT_TRUE(h.engine().schedule_cue("count-in", 0));
  const core::Ref<core::CueClip> at_48k = h.engine().lock_state()->cue_clips.at("count-in").cached_clip;
  ASSERT_NE(at_48k, nullptr);
  EXPECT_EQ(at_48k->frames(), 4800u);
  ASSERT_TRUE(h.engine().schedule_cue("count-in", 1));
  EXPECT_EQ(h.engine().lock_state()->cue_clips.at("count-in").cached_clip, at_48k) << "resampled once";

  h.open_stream(DeviceChoice::Id{"fake:c"});
  ASSERT_EQ(h.engine().status().sample_rate(), 44100u);
  ASSERT_TRUE(h.engine().schedule_cue("count-in", 0));
  EngineLock state = h.engine().lock_state();
  const CueClipEntry& entry = state->cue_clips.at("count-in");
  EXPECT_EQ(entry.cached_rate, 44100u);
  EXPECT_NE(entry.cached_clip, at_48k);
  EXPECT_EQ(entry.cached_clip->frames(), 4410u);
}

TEST(CueControls, AClipAtTheOutputRateIsUsedAsPushed) {
  EngineHarness h;
  h.start();
  h.open_stream();
  const std::vector<float> samples = {0.1f, -0.2f, 0.3f};
  h.engine().load_cue_clip("hit", 48000, samples);
  ASSERT_TRUE(h.engine().schedule_cue("hit", 0));
  // Source and output rates match, so the cached clip holds exactly the pushed samples.
  EXPECT_EQ(h.engine().lock_state()->cue_clips.at("hit").cached_clip->samples(), samples);
}

TEST(CueControls, AClipTooLongToScheduleIsRefusedWithADiagnostic) {
  EngineDiagnostics diagnostics;
  EngineHarness h;
  h.start();
  h.open_stream();
  // 1000 samples at 1 Hz would be 48 million samples (over 16 minutes) at 48 kHz.
  h.engine().load_cue_clip("slow\nclip", 1, std::vector<float>(1000, 0.5f));
  EXPECT_FALSE(h.engine().schedule_cue("slow\nclip", 0));
  // The too-long clip is neither cached nor queued, and only the fixed text is printed, with
  // nothing of the id, though the id holds a newline.
  EXPECT_EQ(h.engine().lock_state()->cue_clips.at("slow\nclip").cached_clip, nullptr);
  EXPECT_EQ(diagnostics.lines(), std::vector<std::string>{std::string(kCueClipTooLongText)});

  // Within the bound the same clip plays.
  h.engine().load_cue_clip("slow\nclip", 16000, std::vector<float>(1000, 0.5f));
  EXPECT_TRUE(h.engine().schedule_cue("slow\nclip", 0));
  // A successful schedule adds no diagnostic.
  EXPECT_EQ(diagnostics.lines().size(), 1u);
}

// 256 distinct ids fill the table. A 257th new id is dropped with one diagnostic and cannot be
// scheduled, while reloading a stored id replaces its entry in place, with no diagnostic and the
// size still 256.
TEST(CueControls, TheTableHolds256IdsAndSaysWhenItDropsANewOne) {
  EngineDiagnostics diagnostics;
  EngineHarness h;
  h.start();
  h.open_stream();
  for (int i = 0; i < 256; ++i) h.engine().load_cue_clip("clip " + std::to_string(i), 48000, {0.5f});
  EXPECT_TRUE(diagnostics.lines().empty());

  h.engine().load_cue_clip("clip 256", 48000, {0.5f});
  EXPECT_EQ(diagnostics.lines(), std::vector<std::string>{std::string(kCueClipTableFullText)});
  EXPECT_FALSE(h.engine().schedule_cue("clip 256", 0));

  h.engine().load_cue_clip("clip 3", 22050, {0.25f, 0.25f});
  EXPECT_EQ(diagnostics.lines().size(), 1u) << "a stored id is replaced";
  EngineLock state = h.engine().lock_state();
  EXPECT_EQ(state->cue_clips.size(), 256u);
  EXPECT_EQ(state->cue_clips.at("clip 3").source_rate, 22050u);
  EXPECT_EQ(state->cue_clips.at("clip 3").samples->size(), 2u);
}

}  // namespace
}  // namespace mirelon::engine
