// The transport, stem mix, click and cue commands through the headless
// shell with the real AudioEngine on the fake output host: each call's
// answer, the position events it emits, what it leaves in the engine's
// state and, where it matters, what the mixer then renders.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio_engine/engine_events.h"
#include "engine/songs/song_slots.h"
#include "shell/api/body.h"
#include "tests/commands/support/command_harness.h"
#include "tests/engine/controls/control_fixtures.h"

namespace mirelon::commands {
namespace {

using shell::Answer;
using shell::Body;
using shell::Bytes;
using shell::Headers;
using test::CommandHarness;

Answer json(std::string text) { return Answer::json_text(std::move(text)); }
Answer error(std::string text) { return Answer::error(std::move(text)); }

Body text(std::string_view body) {
  auto parsed = shell::parse_json_body(body);
  EXPECT_TRUE(parsed.ok()) << body;
  return parsed.ok() ? std::move(parsed).value() : Body();
}

nlohmann::json position(double seconds, bool playing, std::uint64_t jumps = 0) {
  return {{"positionSec", seconds}, {"playing", playing}, {"jumps", jumps}};
}

struct Row {
  std::string name;
  Body body;
  Headers headers;
  Answer expected;
  std::vector<nlohmann::json> positions = {};
};

void run_rows(CommandHarness& h, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " " + (row.body.is_raw() ? std::string("<raw>") : row.body.json_value()->dump()));
    const std::size_t before = h.events(engine::kPositionEvent).size();
    const Answer answer = h.call_body(row.name, row.body, row.headers).answer;
    EXPECT_EQ(answer, row.expected) << answer.text;
    const auto positions = h.events(engine::kPositionEvent);
    ASSERT_GE(positions.size(), before);
    EXPECT_EQ(std::vector<nlohmann::json>(positions.begin() + static_cast<std::ptrdiff_t>(before), positions.end()),
              row.positions);
  }
}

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

TEST(ControlCommands, Transport) {
  CommandHarness h;
  open_with_song(h);
  run_rows(h, {
                  {"native_play", text(R"({"offsetSec": 0.5, "fadeInSec": 0, "preRollSec": null})"), {}, json("null"),
                   {position(0.5, true)}},
                  {"native_play", text(R"({"offsetSec": 0.5})"), {},
                   error("command native_play missing required key fadeInSec")},
                  {"native_set_master_volume", text(R"({"db": -6})"), {}, json("null")},
                  {"native_set_master_volume", text(R"({"db": null})"), {},
                   error("invalid args `db` for command `native_set_master_volume`: invalid type: null, expected f64")},
              });
  EXPECT_EQ(h.engine().lock_state()->master_volume_db, -6.0);
  const std::vector<float> out = h.pump(4800);
  EXPECT_NEAR(test::sample(out, 4799, 0), 0.25f * 0.5011872f, 1e-6f);
  EXPECT_EQ(h.engine().status().position(), 24000u + 4800u);

  run_rows(h, {
                  {"native_pause", text("{}"), {}, json("null"), {position(0.6, false)}},
                  {"native_stop", text("{}"), {}, json("null"), {position(0, false)}},
                  {"native_crossfade_out", text(R"({"durationSec": 2})"), {},
                   error("command native_crossfade_out missing required key fade")},
                  {"native_crossfade_out", text(R"({"durationSec": 2, "fade": true})"), {}, json("null")},
              });
  engine::EngineLock state = h.engine().lock_state();
  EXPECT_FALSE(state->active_song.has_value());
  EXPECT_EQ(state->crossfade_token, 1u);
  EXPECT_EQ(state->crossfade_deadline, h.clock->now() + std::chrono::milliseconds(2100));
}

TEST(ControlCommands, AVeryLongSongFadeStaysLong) {
  CommandHarness h;
  open_with_song(h);
  ASSERT_EQ(h.call("native_play", {{"offsetSec", 0}, {"fadeInSec", 0}}).answer, json("null"));
  h.pump(480);
  // 2^32 + 480 frames at 48 kHz: its low 32 bits would be a 10 ms fade.
  ASSERT_EQ(h.call("native_set_fade", {{"faded", true}, {"durationSec", 4294967776.0 / 48000.0}}).answer,
            json("null"));
  std::vector<float> out = h.pump(4800);
  EXPECT_NEAR(test::sample(out, 4799, 0), 0.25f, 1e-4f);

  // A fade of 0 frames drops the song to -60 dB at once.
  ASSERT_EQ(h.call("native_set_fade", {{"faded", true}, {"durationSec", 0}}).answer, json("null"));
  out = h.pump(256);
  EXPECT_NEAR(test::sample(out, 0, 0), 0.25f * 0.001f, 1e-6f);
}

TEST(ControlCommands, StemMix) {
  CommandHarness h;
  open_with_song(h);
  run_rows(h, {
                  {"native_set_stem_volume", text(R"({"stemId": "s0", "db": -120})"), {}, json("null")},
                  {"native_set_stem_pan", text(R"({"stemId": "s0", "pan": 3})"), {}, json("null")},
                  {"native_set_stem_mute", text(R"({"stemId": "s0", "muted": true})"), {}, json("null")},
                  {"native_set_stem_solo", text(R"({"stemId": "s0", "soloed": true})"), {}, json("null")},
                  {"native_set_stem_outputs", text(R"({"stemId": "s0", "left": 5, "right": 5})"), {}, json("null")},
                  // Names nothing: answered all the same.
                  {"native_set_stem_volume", text(R"({"stemId": "S0", "db": 0})"), {}, json("null")},
                  {"native_set_stem_volume", text(R"({"stemId": "__click__", "db": 0})"), {}, json("null")},
                  {"native_set_stem_mute", text(R"({"stemId": "s0", "muted": "yes"})"), {},
                   error("invalid args `muted` for command `native_set_stem_mute`: invalid type: string \"yes\", "
                         "expected a boolean")},
              });
  const engine::SongSlot slot = active_slot(h);
  ASSERT_EQ(slot.stems.size(), 1u);
  EXPECT_EQ(slot.stems[0].volume_db, -120.0);
  EXPECT_EQ(slot.stems[0].pan, 1.0);
  EXPECT_TRUE(slot.stems[0].muted);
  EXPECT_TRUE(slot.stems[0].soloed);
  EXPECT_EQ(slot.stems[0].left, 5);
  EXPECT_EQ(slot.stems[0].right, 5);
  EXPECT_FALSE(slot.click.has_value());
  EXPECT_TRUE(slot.extras.empty());
}

TEST(ControlCommands, ClickAndCues) {
  CommandHarness h;
  open_with_song(h);
  const std::vector<std::uint8_t> two_and_a_half_samples = {0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF, 7, 7};
  run_rows(h, {
                  {"native_set_click",
                   text(R"({"click": {"times": [0, 0.5], "levels": [0, 0],
                                      "voices": [{"freqHz": 1000, "amplitude": 1, "durationSec": 0.01}],
                                      "volumeDb": -6, "pan": 0, "muted": false, "soloed": false,
                                      "outputs": [1, 1]}})"),
                   {},
                   json("null")},
                  {"native_set_cue_channel", text(R"({"mix": {"volumeDb": -3, "pan": -2}})"), {}, json("null")},
                  {"native_set_stem_solo", text(R"({"stemId": "__click__", "soloed": true})"), {}, json("null")},
                  {"native_load_cue_clip", Body::raw(Bytes(two_and_a_half_samples)),
                   {{"x-clip-id", "intro%20A"}, {"x-sample-rate", "+48000"}}, json("null")},
                  {"native_schedule_cue", text(R"({"clipId": "intro A", "atSec": -1})"), {}, json("true")},
                  {"native_schedule_cue", text(R"({"clipId": "intro%20A", "atSec": 0})"), {}, json("false")},
                  {"native_schedule_cue", text(R"({"clipId": "intro A"})"), {},
                   error("command native_schedule_cue missing required key atSec")},
              });
  engine::SongSlot slot = active_slot(h);
  EXPECT_EQ(slot.extras, (std::vector<engine::ExtraChannel>{engine::ExtraChannel::Click, engine::ExtraChannel::Cues}));
  ASSERT_TRUE(slot.click.has_value());
  EXPECT_EQ(slot.click->times, (std::vector<double>{0, 0.5}));
  EXPECT_EQ(slot.click->volume_db, -6.0);
  EXPECT_EQ(slot.click->outputs, (OutputPair{1, 1}));
  EXPECT_TRUE(slot.click->soloed);
  ASSERT_TRUE(slot.cue.has_value());
  EXPECT_EQ(slot.cue->volume_db, -3.0);
  EXPECT_EQ(slot.cue->pan, -1.0);
  {
    engine::EngineLock state = h.engine().lock_state();
    const engine::CueClipEntry& clip = state->cue_clips.at("intro A");
    EXPECT_EQ(*clip.samples, (std::vector<float>{1.0f, -0.5f}));
    EXPECT_EQ(clip.source_rate, 48000u);
    EXPECT_EQ(clip.cached_rate, 48000u);
  }

  run_rows(h, {
                  {"native_set_click", text(R"({"click": null})"), {}, json("null")},
                  {"native_set_cue_channel", text("{}"), {}, json("null")},
              });
  slot = active_slot(h);
  EXPECT_FALSE(slot.click.has_value());
  EXPECT_FALSE(slot.cue.has_value());
  EXPECT_EQ(slot.extras.size(), 2u) << "the voices keep their places";
}

TEST(ControlCommands, WithoutAStream) {
  CommandHarness h;
  run_rows(h, {
                  {"native_play", text(R"({"offsetSec": -2, "fadeInSec": 1})"), {}, json("null"), {position(0, true)}},
                  {"native_pause", text("{}"), {}, json("null"), {position(0, false)}},
                  {"native_stop", text("{}"), {}, json("null"), {position(0, false)}},
                  {"native_set_master_volume", text(R"({"db": -12})"), {}, json("null")},
                  {"native_crossfade_out", text(R"({"durationSec": 1, "fade": false})"), {}, json("null")},
                  {"native_set_stem_volume", text(R"({"stemId": "s0", "db": -6})"), {}, json("null")},
                  {"native_set_click", text("{}"), {}, json("null")},
                  {"native_set_cue_channel", text(R"({"mix": {}})"), {}, json("null")},
                  {"native_load_cue_clip", Body::raw(Bytes{0, 0, 0x80, 0x3F}),
                   {{"x-clip-id", "count"}, {"x-sample-rate", "44100"}}, json("null")},
                  {"native_schedule_cue", text(R"({"clipId": "count", "atSec": 0})"), {}, json("false")},
              });
  engine::EngineLock state = h.engine().lock_state();
  EXPECT_EQ(state->master_volume_db, -12.0);
  EXPECT_FALSE(state->playing);
  EXPECT_TRUE(state->cue_clips.contains("count"));
  EXPECT_EQ(state->crossfade_token, 0u) << "no active song, no crossfade";
}

}  // namespace
}  // namespace mirelon::commands
