// The transport, stem mix, click and cue commands through the headless
// shell with the real AudioEngine on the fake output host: each call's
// answer, the position events it emits, what it leaves in the engine's
// state and, where it matters, what the mixer then renders.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "commands/records/shell_engine_events.h"
#include "engine/songs/song_slots.h"
#include "shell/api/body.h"
#include "tests/commands/support/command_harness.h"
#include "tests/commands/support/command_rows.h"
#include "tests/engine/controls/control_fixtures.h"

namespace mirelon::commands {
namespace {

using shell::Answer;
using shell::Body;
using shell::Bytes;
using shell::Headers;
using test::CommandHarness;
using test::CommandRow;
using test::error_answer;
using test::json_answer;
using test::json_body;
using test::position_payload;
using test::run_command_rows;

// Copies the active slot while the state lock is held, so the caller reads the copy after the lock
// is released. With no active song it records a test failure and returns a default-built SongSlot,
// which lets the caller's own checks go on and fail.
engine::SongSlot active_slot(CommandHarness& h) {
  engine::EngineLock state = h.engine().lock_state();
  const engine::SongSlot* slot = engine::active_song_slot(*state);
  EXPECT_NE(slot, nullptr);
  return slot != nullptr ? *slot : engine::SongSlot{};
}

// A stream and an active song of one stem "s0" at 0.25, installed, not playing.
void open_with_song(CommandHarness& h) {
  h.open_stream();
  test::install_active_song(h.engine(), test::song_slot("song", {test::stereo_source(192000, 0.25f, 0.25f)}),
                            /*play=*/false);
}

// Play, master volume, pause, stop and crossfade in order on one open stream. The rendered level
// and the position are checked between the two groups of rows.
TEST(ControlCommands, Transport) {
  CommandHarness h;
  open_with_song(h);
  // The first play starts at 0.5 s, frame 24000 at 48 kHz, and a null preRollSec is accepted.
  // Leaving out fadeInSec rejects the whole call, and a null db is a type error rather than "no
  // change".
  run_command_rows(
      h,
      {
          {"native_play",
           json_body(R"({"offsetSec": 0.5, "fadeInSec": 0, "preRollSec": null})"),
           {},
           json_answer("null"),
           {position_payload(0.5, true)}},
          {"native_play",
           json_body(R"({"offsetSec": 0.5})"),
           {},
           error_answer("command native_play missing required key fadeInSec")},
          {"native_set_master_volume", json_body(R"({"db": -6})"), {}, json_answer("null")},
          {"native_set_master_volume",
           json_body(R"({"db": null})"),
           {},
           error_answer("invalid args `db` for command `native_set_master_volume`: invalid type: null, expected f64")},
      });
  // The dB value is stored exactly as sent, not converted to a gain.
  EXPECT_EQ(h.engine().lock_state()->master_volume_db, -6.0);
  const std::vector<float> out = h.pump(4800);
  // The stem level 0.25 times the master gain 10^(-6/20) ≈ 0.5011872. Because fadeInSec was 0, the
  // last left sample of the block already carries the full level.
  EXPECT_NEAR(test::sample(out, 4799, 0), 0.25f * 0.5011872f, 1e-6f);
  // 24000 frames from the 0.5 s offset plus the 4800 frames just rendered give 28800.
  EXPECT_EQ(h.engine().status().position(), 24000u + 4800u);

  // Pause reports 28800 / 48000 = 0.6 s and stop reports 0. The crossfade is refused until its
  // fade key is present, and then it succeeds.
  run_command_rows(
      h, {
             {"native_pause", json_body("{}"), {}, json_answer("null"), {position_payload(0.6, false)}},
             {"native_stop", json_body("{}"), {}, json_answer("null"), {position_payload(0, false)}},
             {"native_crossfade_out",
              json_body(R"({"durationSec": 2})"),
              {},
              error_answer("command native_crossfade_out missing required key fade")},
             {"native_crossfade_out", json_body(R"({"durationSec": 2, "fade": true})"), {}, json_answer("null")},
         });
  // The one successful crossfade runs on an active song. It clears active_song, raises the token
  // from 0 to 1, and sets the deadline 2100 ms after the fake clock's now, which is 100 ms past
  // the 2 s asked for.
  engine::EngineLock state = h.engine().lock_state();
  EXPECT_FALSE(state->active_song.has_value());
  EXPECT_EQ(state->crossfade_token, 1u);
  EXPECT_EQ(state->crossfade_deadline, h.clock->now() + std::chrono::milliseconds(2100));
}

// A fade length given in seconds must keep every one of its frames, even when the count goes
// beyond 32 bits.
TEST(ControlCommands, AVeryLongSongFadeStaysLong) {
  CommandHarness h;
  open_with_song(h);
  ASSERT_EQ(h.call("native_play", {{"offsetSec", 0}, {"fadeInSec", 0}}).answer, json_answer("null"));
  // Playback runs for 480 frames before the fade is set, so the fade starts from a song that is
  // already sounding.
  h.pump(480);
  // 2^32 + 480 frames at 48 kHz: its low 32 bits would be a 10 ms fade.
  ASSERT_EQ(h.call("native_set_fade", {{"faded", true}, {"durationSec", 4294967776.0 / 48000.0}}).answer,
            json_answer("null"));
  std::vector<float> out = h.pump(4800);
  // After 4800 more frames the level is still within 1e-4 of 0.25, so the fade has barely moved. A
  // 10 ms fade (480 frames) would already be over.
  EXPECT_NEAR(test::sample(out, 4799, 0), 0.25f, 1e-4f);

  // A fade of 0 frames drops the song to -60 dB at once.
  ASSERT_EQ(h.call("native_set_fade", {{"faded", true}, {"durationSec", 0}}).answer, json_answer("null"));
  out = h.pump(256);
  // -60 dB is a gain of 10^(-3) = 0.001, and the first sample after the call is already there.
  EXPECT_NEAR(test::sample(out, 0, 0), 0.25f * 0.001f, 1e-6f);
}

TEST(ControlCommands, StemMix) {
  CommandHarness h;
  open_with_song(h);
  // The values are out of range on purpose: pan 3, -120 dB and output pair 5/5. The rows after
  // them must leave s0 as it is.
  run_command_rows(
      h,
      {
          {"native_set_stem_volume", json_body(R"({"stemId": "s0", "db": -120})"), {}, json_answer("null")},
          {"native_set_stem_pan", json_body(R"({"stemId": "s0", "pan": 3})"), {}, json_answer("null")},
          {"native_set_stem_mute", json_body(R"({"stemId": "s0", "muted": true})"), {}, json_answer("null")},
          {"native_set_stem_solo", json_body(R"({"stemId": "s0", "soloed": true})"), {}, json_answer("null")},
          {"native_set_stem_outputs", json_body(R"({"stemId": "s0", "left": 5, "right": 5})"), {}, json_answer("null")},
          // Names nothing: answered all the same.
          {"native_set_stem_volume", json_body(R"({"stemId": "S0", "db": 0})"), {}, json_answer("null")},
          {"native_set_stem_volume", json_body(R"({"stemId": "__click__", "db": 0})"), {}, json_answer("null")},
          {"native_set_stem_mute",
           json_body(R"({"stemId": "s0", "muted": "yes"})"),
           {},
           error_answer("invalid args `muted` for command `native_set_stem_mute`: invalid type: string \"yes\", "
                        "expected a boolean")},
      });
  const engine::SongSlot slot = active_slot(h);
  ASSERT_EQ(slot.stems.size(), 1u);
  // Only the pan is clamped, to 1.0; -120 dB and outputs {5, 5} are kept as sent. The volume is
  // still -120, so the "S0" row did not reach s0: stem ids are matched by case.
  EXPECT_EQ(slot.stems[0].mix,
            (engine::ChannelMix{.volume_db = -120.0, .pan = 1.0, .muted = true, .soloed = true, .outputs = {5, 5}}));
  // Sending "__click__" while no click is configured creates neither a click nor an extra channel.
  EXPECT_FALSE(slot.click.has_value());
  EXPECT_TRUE(slot.extras.empty());
}

TEST(ControlCommands, ClickAndCues) {
  CommandHarness h;
  open_with_song(h);
  // Ten bytes hold two whole four-byte samples and two bytes left over.
  const std::vector<std::uint8_t> two_and_a_half_samples = {0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF, 7, 7};
  // The x-clip-id header is percent-decoded to "intro A", and "+48000" passes as a rate. A clip id
  // inside JSON is not decoded, so "intro%20A" finds no clip and answers false. A negative atSec
  // still answers true.
  run_command_rows(
      h, {
             {"native_set_click",
              json_body(R"({"click": {"times": [0, 0.5], "levels": [0, 0],
                                      "voices": [{"freqHz": 1000, "amplitude": 1, "durationSec": 0.01}],
                                      "volumeDb": -6, "pan": 0, "muted": false, "soloed": false,
                                      "outputs": [1, 1]}})"),
              {},
              json_answer("null")},
             {"native_set_cue_channel", json_body(R"({"mix": {"volumeDb": -3, "pan": -2}})"), {}, json_answer("null")},
             {"native_set_stem_solo", json_body(R"({"stemId": "__click__", "soloed": true})"), {}, json_answer("null")},
             {"native_load_cue_clip",
              Body::raw(Bytes(two_and_a_half_samples)),
              {{"x-clip-id", "intro%20A"}, {"x-sample-rate", "+48000"}},
              json_answer("null")},
             {"native_schedule_cue", json_body(R"({"clipId": "intro A", "atSec": -1})"), {}, json_answer("true")},
             {"native_schedule_cue", json_body(R"({"clipId": "intro%20A", "atSec": 0})"), {}, json_answer("false")},
             {"native_schedule_cue",
              json_body(R"({"clipId": "intro A"})"),
              {},
              error_answer("command native_schedule_cue missing required key atSec")},
         });
  engine::SongSlot slot = active_slot(h);
  // Extras are listed in the order they were configured: click first, then cues.
  EXPECT_EQ(slot.extras, (std::vector<engine::ExtraChannel>{engine::ExtraChannel::Click, engine::ExtraChannel::Cues}));
  ASSERT_TRUE(slot.click.has_value());
  EXPECT_EQ(slot.click->times, (std::vector<double>{0, 0.5}));
  EXPECT_EQ(slot.click->mix.volume_db, -6.0);
  EXPECT_EQ(slot.click->mix.outputs, (engine::OutputPair{1, 1}));
  EXPECT_TRUE(slot.click->mix.soloed);
  ASSERT_TRUE(slot.cue.has_value());
  EXPECT_EQ(slot.cue->mix.volume_db, -3.0);
  // Like the stem pan, the cue pan -2 is clamped to -1.
  EXPECT_EQ(slot.cue->mix.pan, -1.0);
  {
    engine::EngineLock state = h.engine().lock_state();
    const engine::CueClipEntry& clip = state->cue_clips.at("intro A");
    // The two trailing bytes are dropped, which leaves the two whole samples.
    EXPECT_EQ(*clip.samples, (std::vector<float>{1.0f, -0.5f}));
    EXPECT_EQ(clip.source_rate, 48000u);
    // The clip came in at the stream's 48 kHz, so the source rate and the cached rate are equal.
    EXPECT_EQ(clip.cached_rate, 48000u);
  }

  // Both a null click and a cue-channel call without a mix remove their channel.
  run_command_rows(h, {
                          {"native_set_click", json_body(R"({"click": null})"), {}, json_answer("null")},
                          {"native_set_cue_channel", json_body("{}"), {}, json_answer("null")},
                      });
  slot = active_slot(h);
  EXPECT_FALSE(slot.click.has_value());
  EXPECT_FALSE(slot.cue.has_value());
  // Only click and cue are removed; extras still has both entries.
  EXPECT_EQ(slot.extras.size(), 2u) << "the voices keep their places";
}

// Every command gets an answer with no stream open. Play reports a negative offset as position 0.
// A cue clip is kept, but scheduling it answers false.
TEST(ControlCommands, WithoutAStream) {
  CommandHarness h;
  run_command_rows(
      h, {
             {"native_play",
              json_body(R"({"offsetSec": -2, "fadeInSec": 1})"),
              {},
              json_answer("null"),
              {position_payload(0, true)}},
             {"native_pause", json_body("{}"), {}, json_answer("null"), {position_payload(0, false)}},
             {"native_stop", json_body("{}"), {}, json_answer("null"), {position_payload(0, false)}},
             {"native_set_master_volume", json_body(R"({"db": -12})"), {}, json_answer("null")},
             {"native_crossfade_out", json_body(R"({"durationSec": 1, "fade": false})"), {}, json_answer("null")},
             {"native_set_stem_volume", json_body(R"({"stemId": "s0", "db": -6})"), {}, json_answer("null")},
             {"native_set_click", json_body("{}"), {}, json_answer("null")},
             {"native_set_cue_channel", json_body(R"({"mix": {}})"), {}, json_answer("null")},
             {"native_load_cue_clip",
              Body::raw(Bytes{0, 0, 0x80, 0x3F}),
              {{"x-clip-id", "count"}, {"x-sample-rate", "44100"}},
              json_answer("null")},
             {"native_schedule_cue", json_body(R"({"clipId": "count", "atSec": 0})"), {}, json_answer("false")},
         });
  engine::EngineLock state = h.engine().lock_state();
  EXPECT_EQ(state->master_volume_db, -12.0);
  // Pause and stop came after play, so the transport ends stopped.
  EXPECT_FALSE(state->playing);
  EXPECT_TRUE(state->cue_clips.contains("count"));
  // The master volume and the clip were stored, but crossfade_out had no song to fade, so the
  // token stays 0.
  EXPECT_EQ(state->crossfade_token, 0u) << "no active song, no crossfade";
}

}  // namespace
}  // namespace mirelon::commands
