// The click and cue channels of a slot: what each configuration stores, the
// command that applies it, the lists cut to their bounds, and the channels
// listed in `extras` once, in the order first configured.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/mixer/click_track.h"
#include "engine/controls/click_cue_settings.h"
#include "tests/engine/controls/control_fixtures.h"
#include "tests/support/alloc_guard.h"

namespace mirelon::engine {
namespace {

// The slot's rate is the rate the click track is built at: beat times in seconds become frame
// numbers at this rate.
SongSlot two_stems(std::uint32_t rate = 48000) {
  SongSlot slot = test::song_slot("song", {test::stereo_source(4, 0.1f, 0.1f), test::stereo_source(4, 0.2f, 0.2f)});
  slot.sample_rate = rate;
  return slot;
}

// The volume of -6 dB gives a gain of 0.5011872. The pan of 3 is stored as given, yet posted as 1.
// No outputs means the pair (0, 1).
ClickConfig three_beats() {
  return ClickConfig{.times = {0.0, 0.5, 1.0},
                     .levels = {0, 1, 1},
                     .voices = {{1000, 0.5, 0.01}, {800, 0.5, 0.01}},
                     .volume_db = -6,
                     .pan = 3,
                     .muted = false,
                     .soloed = true,
                     .outputs = std::nullopt};
}

// The command's text; what it owns is given back, as for a command never sent.
std::string posted(const core::Result<core::MixerCommand>& command) {
  // A failed result is turned into text too, so a test can compare failures in the same way.
  if (!command.ok()) return "error: " + command.error().text;
  std::string text = test::command_text(command.value());
  // The payload is released here, or the track reference the command holds would still count in
  // the ref-count checks below.
  core::release_payload(command.value());
  return text;
}

TEST(ClickSettings, SetStoresTheConfigurationAndPostsItsTrack) {
  SongSlot slot = two_stems();
  EXPECT_EQ(posted(apply_click(slot, three_beats())),
            "SetClick{muted=false, soloed=true, left=0, right=1, gain=0.5011872, pan=1, track=<beats 3, voices 2>}");
  EXPECT_EQ(slot.extras, std::vector<ExtraChannel>{ExtraChannel::Click});
  ASSERT_TRUE(slot.click.has_value());
  EXPECT_EQ(slot.click->times, (std::vector<double>{0.0, 0.5, 1.0}));
  EXPECT_EQ(slot.click->levels, (std::vector<std::uint8_t>{0, 1, 1}));
  EXPECT_EQ(slot.click->voices.size(), 2u);
  EXPECT_EQ(slot.click->mix.volume_db, -6.0);
  EXPECT_EQ(slot.click->mix.pan, 3.0) << "stored as received";
  EXPECT_EQ(slot.click->mix.outputs, (OutputPair{0, 1})) << "none stands for (0, 1)";
  EXPECT_TRUE(slot.click->mix.soloed);
  EXPECT_EQ(slot.click->track_rate, 48000u);
  ASSERT_NE(slot.click->track, nullptr);
  // At 48000 Hz the times 0, 0.5 and 1.0 s become frames 0, 24000 and 48000.
  EXPECT_EQ(slot.click->track->beats(), (std::vector<std::int64_t>{0, 24000, 48000}));

  // A second apply replaces the stored settings and the track, but Click is not listed a second
  // time.
  ClickConfig routed = three_beats();
  routed.outputs = OutputPair{2, 3};
  routed.muted = true;
  EXPECT_EQ(posted(apply_click(slot, routed)),
            "SetClick{muted=true, soloed=true, left=2, right=3, gain=0.5011872, pan=1, track=<beats 3, voices 2>}");
  EXPECT_EQ(slot.click->mix.outputs, (OutputPair{2, 3}));
  EXPECT_EQ(slot.extras, std::vector<ExtraChannel>{ExtraChannel::Click}) << "listed once: the voice stays";
}

TEST(ClickSettings, TheTrackIsBuiltAtTheSlotsRate) {
  SongSlot slot = two_stems(44100);
  EXPECT_EQ(posted(apply_click(slot, three_beats())),
            "SetClick{muted=false, soloed=true, left=0, right=1, gain=0.5011872, pan=1, track=<beats 3, voices 2>}");
  EXPECT_EQ(slot.click->track_rate, 44100u);
  // At 44100 Hz, 0.5 s is frame 22050.
  EXPECT_EQ(slot.click->track->beats(), (std::vector<std::int64_t>{0, 22050, 44100}));
}

TEST(ClickSettings, RemovingKeepsTheVoiceAndForgetsTheSettings) {
  SongSlot slot = two_stems();
  ASSERT_EQ(posted(apply_click(slot, three_beats())).substr(0, 9), "SetClick{");
  const core::Ref<core::ClickTrack> first = slot.click->track;
  // Removing posts the default mix with no track: unmuted, unsoloed, outputs 0 and 1, gain 1 and
  // pan 0.
  EXPECT_EQ(posted(apply_click(slot, std::nullopt)),
            "SetClick{muted=false, soloed=false, left=0, right=1, gain=1, pan=0, track=none}");
  EXPECT_FALSE(slot.click.has_value());
  EXPECT_EQ(slot.extras, std::vector<ExtraChannel>{ExtraChannel::Click});
  // The count of 1 is only `first`, which holds because posted() released the command's own
  // reference.
  EXPECT_EQ(first->ref_count_for_testing(), 1u) << "the slot let go of its track";

  // Removing a click never set lists nothing.
  SongSlot bare = two_stems();
  EXPECT_EQ(posted(apply_click(bare, std::nullopt)),
            "SetClick{muted=false, soloed=false, left=0, right=1, gain=1, pan=0, track=none}");
  EXPECT_TRUE(bare.extras.empty());
}

TEST(ClickSettings, BeatsAreCutToTheFirst100000) {
  SongSlot slot = two_stems();
  ClickConfig config = three_beats();
  config.times.resize(150000);
  config.levels.resize(150000);
  for (std::size_t i = 0; i < config.times.size(); ++i) {
    config.times[i] = static_cast<double>(i) * 0.25;
    config.levels[i] = static_cast<std::uint8_t>(i % 2);
  }
  EXPECT_EQ(posted(apply_click(slot, config)),
            "SetClick{muted=false, soloed=true, left=0, right=1, gain=0.5011872, pan=1, track=<beats 100000, "
            "voices 2>}");
  EXPECT_EQ(slot.click->times.size(), 100000u);
  EXPECT_EQ(slot.click->levels.size(), 100000u);
  EXPECT_EQ(slot.click->times.back(), 99999 * 0.25);
  EXPECT_EQ(slot.click->track->beats().back(), 99999 * 12000);

  // Only the longer list is cut; the other is kept as it is.
  config.levels.resize(10);
  // The times, at 150000, are cut to 100000 and the track still has 100000 beats, while the 10
  // levels are kept as they are.
  EXPECT_EQ(posted(apply_click(slot, config)),
            "SetClick{muted=false, soloed=true, left=0, right=1, gain=0.5011872, pan=1, track=<beats 100000, "
            "voices 2>}");
  EXPECT_EQ(slot.click->levels.size(), 10u);
}

// Of 300 voices at 200 + 10·i Hz, only the first 256 are kept. Rendering the cut track and a track
// built from all 300 voices with the same arguments must give identical samples.
TEST(ClickSettings, OnlyTheFirst256VoicesAreKeptAndTheSoundIsTheSame) {
  constexpr std::uint32_t kRate = 8000;
  ClickConfig config{};
  for (int i = 0; i < 300; ++i) config.voices.push_back({200.0 + 10.0 * i, 0.5, 0.004});
  for (int i = 0; i < 600; ++i) {
    config.times.push_back(0.01 * i);
    config.levels.push_back(static_cast<std::uint8_t>((i * 7) % 256));
  }
  SongSlot slot = two_stems(kRate);
  EXPECT_EQ(posted(apply_click(slot, config)),
            "SetClick{muted=false, soloed=false, left=0, right=1, gain=1, pan=0, track=<beats 600, voices 256>}");
  EXPECT_EQ(slot.click->voices.size(), 256u);
  EXPECT_EQ(slot.click->voices.back().freq_hz, 200.0 + 10.0 * 255);

  std::vector<core::ClickVoice> every_voice;
  for (const core::ClickVoice& voice : config.voices) {
    every_voice.push_back({voice.freq_hz, voice.amplitude, voice.duration_sec});
  }
  const auto uncut = core::ClickTrack::build(config.times, config.levels, every_voice, kRate);
  ASSERT_TRUE(uncut.ok());
  // 6·8000 samples is 6 s at 8000 Hz, covering all 600 beats spaced 0.01 s apart.
  std::vector<float> kept(6 * kRate);
  std::vector<float> all(6 * kRate);
  slot.click->track->render(-100, kept);
  uncut.value()->render(-100, all);
  EXPECT_EQ(kept, all);
}

TEST(ClickSettings, RunningOutOfMemoryLeavesTheSlotAsItWas) {
  SongSlot slot = two_stems();
  std::optional<ClickConfig> config = three_beats();
  // 100000 doubles take 800000 bytes, far over the 64 KiB limit set below, so building the click
  // must fail.
  config->times.assign(100000, 1.0);
  // The result starts as a different failure, so only an assignment by apply_click can produce the
  // expected out-of-memory text.
  core::Result<core::MixerCommand> command = core::fail("not run");
  {
    // Large blocks fail only inside this scope, so posted() can allocate its text normally
    // afterwards.
    test::FailLargeAllocationsScope no_large_blocks(64 * 1024);
    command = apply_click(slot, config);
  }
  EXPECT_EQ(posted(command), "error: out of memory while setting the click");
  EXPECT_FALSE(slot.click.has_value());
  EXPECT_TRUE(slot.extras.empty());
}

TEST(CueSettings, ConfigureAndDisable) {
  SongSlot slot = two_stems();
  // Disabling a cue channel that was never set still posts a command, one with enabled=false and
  // muted=true.
  EXPECT_EQ(test::command_text(apply_cue_channel(slot, std::nullopt)),
            "SetCueChannel{enabled=false, muted=true, soloed=false, left=0, right=1, gain=1, pan=0}");
  EXPECT_TRUE(slot.extras.empty()) << "disabling a channel never set lists nothing";
  EXPECT_FALSE(slot.cue.has_value());

  // The pan of -2 is clamped to -1, and stored clamped, unlike the click's pan; the outputs (4, 4)
  // send both sides to output 4.
  EXPECT_EQ(test::command_text(apply_cue_channel(
                slot, CueChannelConfig{.volume_db = -6, .pan = -2, .soloed = true, .outputs = OutputPair{4, 4}})),
            "SetCueChannel{enabled=true, muted=false, soloed=true, left=4, right=4, gain=0.5011872, pan=-1}");
  EXPECT_EQ(slot.extras, std::vector<ExtraChannel>{ExtraChannel::Cues});
  ASSERT_TRUE(slot.cue.has_value());
  EXPECT_EQ(slot.cue->mix.volume_db, -6.0);
  EXPECT_EQ(slot.cue->mix.pan, -1.0);
  EXPECT_EQ(slot.cue->mix.outputs.left, 4);
  EXPECT_EQ(slot.cue->mix.outputs.right, 4);
  EXPECT_TRUE(slot.cue->mix.soloed);

  // A default config resets the outputs to (0, 1) and the gain to 1.
  EXPECT_EQ(test::command_text(apply_cue_channel(slot, CueChannelConfig{})),
            "SetCueChannel{enabled=true, muted=false, soloed=false, left=0, right=1, gain=1, pan=0}");
  EXPECT_EQ(slot.cue->mix.outputs.left, 0);
  EXPECT_EQ(slot.cue->mix.outputs.right, 1);

  EXPECT_EQ(test::command_text(apply_cue_channel(slot, std::nullopt)),
            "SetCueChannel{enabled=false, muted=true, soloed=false, left=0, right=1, gain=1, pan=0}");
  EXPECT_FALSE(slot.cue.has_value());
  EXPECT_EQ(slot.extras, std::vector<ExtraChannel>{ExtraChannel::Cues}) << "the voice keeps its place";

  ASSERT_EQ(posted(apply_click(slot, three_beats())).substr(0, 9), "SetClick{");
  // Click is added after Cues: extras keep the order in which each channel was first configured.
  EXPECT_EQ(slot.extras, (std::vector<ExtraChannel>{ExtraChannel::Cues, ExtraChannel::Click}));
}

}  // namespace
}  // namespace mirelon::engine
