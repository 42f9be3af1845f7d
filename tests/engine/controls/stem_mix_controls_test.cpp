// The stem mix controls through AudioEngine on the fake output host: what
// each control stores in the active song's slot and what the mixer then
// renders; the click and cue channels addressed by their reserved ids; the
// settings kept while no stream runs.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/songs/song_slots.h"
#include "tests/engine/controls/control_fixtures.h"
#include "tests/engine/support/engine_harness.h"

namespace mirelon::engine {
namespace {

using test::EngineHarness;
using test::sample;

// The stored record of stem `i` of the active song.
StemRecord stored_stem(AudioEngine& engine, std::size_t i) {
  EngineLock state = engine.lock_state();
  const SongSlot* slot = active_song_slot(*state);
  EXPECT_NE(slot, nullptr);
  return slot != nullptr && i < slot->stems.size() ? slot->stems[i] : StemRecord{};
}

TEST(StemMixControls, EachControlChangesItsStemAndTheRenderedSound) {
  struct Row {
    std::string name;
    std::function<void(AudioEngine&)> control;
    float left, right;  // the stem's (0.2, 0.4) once the 10 ms ramps are over
    std::function<void(const StemRecord&)> stored;
  };
  const std::vector<Row> rows = {
      {"volume -6 dB", [](AudioEngine& e) { e.set_stem_volume("s0", -6); }, 0.2f * 0.5011872f, 0.4f * 0.5011872f,
       [](const StemRecord& s) { EXPECT_EQ(s.mix.volume_db, -6.0); }},
      {"volume -120 dB", [](AudioEngine& e) { e.set_stem_volume("s0", -120); }, 0.0f, 0.0f,
       [](const StemRecord& s) { EXPECT_EQ(s.mix.volume_db, -120.0); }},
      {"pan 3", [](AudioEngine& e) { e.set_stem_pan("s0", 3); }, 0.0f, 0.6f,
       [](const StemRecord& s) { EXPECT_EQ(s.mix.pan, 1.0); }},
      {"mute", [](AudioEngine& e) { e.set_stem_mute("s0", true); }, 0.0f, 0.0f,
       [](const StemRecord& s) { EXPECT_TRUE(s.mix.muted); }},
      {"solo of the one stem", [](AudioEngine& e) { e.set_stem_solo("s0", true); }, 0.2f, 0.4f,
       [](const StemRecord& s) { EXPECT_TRUE(s.mix.soloed); }},
      // Beyond a stereo stream's channels: clamped to channel 1, and an
      // equal pair plays the stem's mono mix there.
      {"outputs (5, 5)", [](AudioEngine& e) { e.set_stem_outputs("s0", 5, 5); }, 0.0f, 0.3f,
       [](const StemRecord& s) {
         EXPECT_EQ(s.mix.outputs.left, 5);
         EXPECT_EQ(s.mix.outputs.right, 5);
       }},
      {"outputs (1, 0)", [](AudioEngine& e) { e.set_stem_outputs("s0", 1, 0); }, 0.4f, 0.2f,
       [](const StemRecord& s) {
         EXPECT_EQ(s.mix.outputs.left, 1);
         EXPECT_EQ(s.mix.outputs.right, 0);
       }},
      {"another stem's id", [](AudioEngine& e) { e.set_stem_volume("S0", -6); }, 0.2f, 0.4f,
       [](const StemRecord& s) { EXPECT_EQ(s.mix.volume_db, 0.0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EngineHarness h;
    h.start();
    h.open_stream();
    h.settle();  // the open's own restore of the active song comes first
    test::install_active_song(h.engine(), test::song_slot("song", {test::stereo_source(48000, 0.2f, 0.4f)}));
    h.pump(256);
    row.control(h.engine());
    const std::vector<float> out = h.pump(1024);
    EXPECT_NEAR(sample(out, 1023, 0), row.left, 1e-6f);
    EXPECT_NEAR(sample(out, 1023, 1), row.right, 1e-6f);
    row.stored(stored_stem(h.engine(), 0));
  }
}

// A song of one stem at 0.25 with a click on every tenth of a second.
struct WithClick {
  WithClick() {
    h.start();
    h.open_stream();
    h.settle();  // the open's own restore of the active song comes first
    test::install_active_song(h.engine(), test::song_slot("song", {test::stereo_source(96000, 0.25f, 0.25f)}));
    engine::ClickConfig click{.times = {}, .levels = {}, .voices = {{1000, 1, 0.01}}, .outputs = std::nullopt};
    for (int beat = 0; beat < 20; ++beat) {
      click.times.push_back(0.1 * beat);
      click.levels.push_back(0);
    }
    h.engine().set_click(click);
  }
  EngineHarness h;
};

TEST(StemMixControls, SoloOfTheClickSilencesTheStems) {
  WithClick w;
  std::vector<float> out = w.h.pump(4800);
  EXPECT_FLOAT_EQ(sample(out, 1000, 0), 0.25f) << "between clicks: the stem";

  w.h.engine().set_stem_solo("__click__", true);
  w.h.pump(4800);
  out = w.h.pump(4800);  // frames 9600 ... 14399: a click at 9600, silent from 10080
  EXPECT_EQ(sample(out, 2000, 0), 0.0f) << "the stem has faded out";
  EXPECT_NEAR(sample(out, 12, 0), 0.99923f, 1e-4f) << "the click alone";
  {
    EngineLock state = w.h.engine().lock_state();
    const SongSlot* slot = active_song_slot(*state);
    ASSERT_NE(slot, nullptr);
    ASSERT_TRUE(slot->click.has_value());
    EXPECT_TRUE(slot->click->mix.soloed);
    EXPECT_EQ(slot->click->mix.outputs, (engine::OutputPair{0, 1}));
  }

  w.h.engine().set_stem_solo("__click__", false);
  out = w.h.pump(4800);
  EXPECT_FLOAT_EQ(sample(out, 2000, 0), 0.25f);
}

TEST(StemMixControls, TheClickChannelsLevelOnceItIsSet) {
  WithClick w;
  w.h.engine().set_stem_volume("__click__", -120);
  w.h.pump(4800);
  const std::vector<float> out = w.h.pump(4800);
  EXPECT_FLOAT_EQ(sample(out, 12, 0), 0.25f) << "the click is silent, the stem plays on";
  EngineLock state = w.h.engine().lock_state();
  EXPECT_EQ(active_song_slot(*state)->click->mix.volume_db, -120.0);
}

TEST(StemMixControls, SoloOfTheCuesBesideASoloedStem) {
  EngineHarness h;
  h.start();
  h.open_stream();
  h.settle();  // the open's own restore of the active song comes first
  test::install_active_song(h.engine(), test::song_slot("song", {test::stereo_source(96000, 0.25f, 0.25f),
                                                                 test::stereo_source(96000, 0.125f, 0.125f)}));
  h.engine().set_cue_channel(engine::CueChannelConfig{});
  h.engine().load_cue_clip("intro", 48000, std::vector<float>(48000, 0.5f));
  ASSERT_TRUE(h.engine().schedule_cue("intro", -1));
  std::vector<float> out = h.pump(1024);
  EXPECT_NEAR(sample(out, 1000, 0), 0.25f + 0.125f + 0.5f, 1e-6f);

  h.engine().set_stem_solo("s0", true);
  h.engine().set_stem_solo("__cues__", true);
  out = h.pump(1024);
  EXPECT_NEAR(sample(out, 1000, 0), 0.25f + 0.5f, 1e-6f) << "both soloed channels sound, the other fades out";
  EngineLock state = h.engine().lock_state();
  EXPECT_TRUE(active_song_slot(*state)->cue->mix.soloed);
  EXPECT_TRUE(active_song_slot(*state)->stems[0].mix.soloed);
  EXPECT_FALSE(active_song_slot(*state)->stems[1].mix.soloed);
}

TEST(StemMixControls, WithoutAStreamTheSettingsAreKeptForTheNextInstall) {
  EngineHarness h;
  h.start();
  {
    EngineLock state = h.engine().lock_state();
    state->slots.push_back(test::song_slot("song", {test::stereo_source(48000, 0.2f, 0.4f)}));
    state->active_song = "song";
  }
  h.engine().set_stem_volume("s0", -6);
  h.engine().set_stem_outputs("s0", 1, 0);
  SongSlot slot;
  {
    EngineLock state = h.engine().lock_state();
    slot = *active_song_slot(*state);
    state->slots.clear();
    state->active_song.reset();
  }
  EXPECT_EQ(slot.stems[0].mix.volume_db, -6.0);
  EXPECT_EQ(slot.stems[0].mix.outputs.left, 1);

  h.open_stream();
  h.settle();  // the open's own restore of the active song comes first
  test::install_active_song(h.engine(), slot);
  const std::vector<float> out = h.pump(256);
  EXPECT_NEAR(sample(out, 255, 0), 0.4f * 0.5011872f, 1e-6f);
  EXPECT_NEAR(sample(out, 255, 1), 0.2f * 0.5011872f, 1e-6f);
}

TEST(StemMixControls, WithoutAnActiveSongNothingIsStored) {
  EngineHarness h;
  h.start();
  h.open_stream();
  h.engine().lock_state()->slots.push_back(test::song_slot("kept", {test::stereo_source(16, 0, 0)}));
  h.engine().set_stem_volume("s0", -6);
  h.engine().lock_state()->active_song = "gone";  // no slot of its own
  h.engine().set_stem_mute("s0", true);
  EngineLock state = h.engine().lock_state();
  EXPECT_EQ(state->slots[0].stems[0].mix.volume_db, 0.0);
  EXPECT_FALSE(state->slots[0].stems[0].mix.muted);
}

}  // namespace
}  // namespace mirelon::engine
