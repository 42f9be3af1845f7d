// The engine commands through the headless shell with the real AudioEngine
// on the fake output host: each call's answer or exact error text, the
// events that follow, and what reached the engine and the mixer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "commands/records/shell_engine_events.h"
#include "engine/output/fake_host.h"
#include "shell/api/body.h"
#include "tests/commands/support/command_harness.h"
#include "tests/commands/support/command_rows.h"
#include "tests/engine/support/engine_harness.h"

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

// Wraps bytes as a raw body. With no argument it gives an empty byte body, which is still a bytes
// payload, not JSON.
Body raw(Bytes bytes = {}) { return Body::raw(std::move(bytes)); }

// The exact JSON text the fake host's two default devices list as. The ids carry a "fake:" prefix,
// while the stream records the bare id ("a", "b").
constexpr std::string_view kDevicesText =
    R"([{"id":"fake:a","name":"Speakers","maxChannels":2,"defaultSampleRate":48000,"isDefault":true},)"
    R"({"id":"fake:b","name":"Headphones","maxChannels":2,"defaultSampleRate":48000,"isDefault":false}])";

// Runs a long table of calls before any stream exists. It checks that each is either answered or
// rejected with its exact serde-style text, and that none of them opens a stream.
TEST(EngineCommands, BeforeAnyStream) {
  CommandHarness h;
  const std::vector<CommandRow> rows = {
      {"native_audio_supported", json_body("{}"), {}, json_answer("true")},
      // Posting commands: dropped without a stream, and still answered.
      {"native_cancel_cues", json_body("{}"), {}, json_answer("null")},
      {"native_cancel_cues", raw({1}), {}, json_answer("null")},
      {"native_schedule_jump", json_body(R"({"atSec": 1, "toSec": 2})"), {}, json_answer("false")},
      {"native_schedule_jump",
       json_body(R"({"atSec": 1})"),
       {},
       error_answer("command native_schedule_jump missing required key toSec")},
      {"native_set_fade", json_body(R"({"faded": true, "durationSec": 0})"), {}, json_answer("null")},
      {"native_set_fade",
       json_body(R"({"faded": 1, "durationSec": 0})"),
       {},
       error_answer("invalid args `faded` for command `native_set_fade`: invalid type: integer `1`, expected a "
                    "boolean")},
      // A seek is emitted even when dropped, negative seconds as 0.
      {"native_seek", json_body(R"({"seconds": 2.5})"), {}, json_answer("null"), {position_payload(2.5, false, 0)}},
      {"native_seek", json_body(R"({"seconds": -5})"), {}, json_answer("null"), {position_payload(0, false, 0)}},
      {"native_seek", json_body(R"({"seconds": 3})"), {}, json_answer("null"), {position_payload(3, false, 0)}},
      {"native_seek",
       json_body(R"({"seconds": "1"})"),
       {},
       error_answer("invalid args `seconds` for command `native_seek`: invalid type: string \"1\", expected f64")},
      {"native_seek", json_body("[]"), {}, error_answer("command native_seek missing required key seconds")},
      {"native_seek",
       raw({}),
       {},
       error_answer("command native_seek expected a value for key seconds but the IPC call used a bytes payload")},
      // Meters.
      {"native_output_meters", json_body("{}"), {}, json_answer("[]")},
      {"native_start_meters", json_body(R"({"onMeters": "__CHANNEL__:3"})"), {}, json_answer("null")},
      {"native_start_meters",
       json_body(R"({"onMeters": "__CHANNEL__:x"})"),
       {},
       error_answer("invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format")},
      {"native_start_meters",
       json_body(R"({"onMeters": 5})"),
       {},
       error_answer("invalid args `onMeters` for command `native_start_meters`: invalid type: integer `5`, expected "
                    "a string")},
      {"native_start_meters",
       json_body("{}"),
       {},
       error_answer("command native_start_meters missing required key onMeters")},
      {"native_stop_meters", json_body("{}"), {}, json_answer("null")},
      // The transport, mix and song commands read their arguments here,
      // whatever their bodies do.
      {"native_set_master_volume",
       raw({1}),
       {},
       error_answer("command native_set_master_volume expected a value for key db but the IPC call used a bytes "
                    "payload")},
      {"native_play",
       json_body(R"({"offsetSec": 0, "fadeInSec": 0, "preRollSec": "1"})"),
       {},
       error_answer("invalid args `preRollSec` for command `native_play`: invalid type: string \"1\", expected f64")},
      // Play and pause tell the page the transport state they asked for.
      {"native_play",
       json_body(R"({"offsetSec": 0, "fadeInSec": 0})"),
       {},
       json_answer("null"),
       {position_payload(0, true, 0)}},
      {"native_play",
       json_body(R"({"offsetSec": 0, "fadeInSec": 0, "preRollSec": null})"),
       {},
       json_answer("null"),
       {position_payload(0, true, 0)}},
      {"native_pause", raw({1, 2}), {}, json_answer("null"), {position_payload(0, false, 0)}},
      {"native_set_stem_volume", json_body(R"({"stemId": "a", "db": -6})"), {}, std::nullopt},
      {"native_cancel_load",
       json_body(R"({"songId": "s", "generation": 3.0})"),
       {},
       error_answer("invalid args `generation` for command `native_cancel_load`: invalid type: floating point "
                    "`3.0`, expected u64")},
      {"native_cancel_load",
       json_body(R"({"songId": "s", "generation": -1})"),
       {},
       error_answer("invalid args `generation` for command `native_cancel_load`: invalid value: integer `-1`, "
                    "expected u64")},
      {"native_cancel_load",
       json_body(R"({"songId": "s", "generation": 1.5})"),
       {},
       error_answer("invalid args `generation` for command `native_cancel_load`: invalid type: floating point "
                    "`1.5`, expected u64")},
      {"native_set_stem_outputs",
       json_body(R"({"left": "x"})"),
       {},
       error_answer("command native_set_stem_outputs missing required key stemId")},
      {"native_set_stem_outputs",
       json_body(R"({"stemId": "a", "left": 65536, "right": 0})"),
       {},
       error_answer("invalid args `left` for command `native_set_stem_outputs`: invalid value: integer `65536`, "
                    "expected u16")},
      {"native_set_stem_outputs", json_body(R"({"stemId": "a", "left": 65535, "right": 0})"), {}, std::nullopt},
      {"native_set_click",
       json_body(R"({"click": 5})"),
       {},
       error_answer("invalid args `click` for command `native_set_click`: invalid type: integer `5`, expected "
                    "struct ClickConfig")},
      {"native_set_click", json_body("{}"), {}, std::nullopt},
      {"native_set_cue_channel", json_body(R"({"mix": null})"), {}, std::nullopt},
      {"native_schedule_cue",
       json_body(R"({"clipId": "c"})"),
       {},
       error_answer("command native_schedule_cue missing required key atSec")},
      {"native_evict_song",
       json_body(R"({"songId": 1})"),
       {},
       error_answer("invalid args `songId` for command `native_evict_song`: invalid type: integer `1`, expected a "
                    "string")},
      {"native_prepare_for_new_song",
       json_body("{}"),
       {},
       error_answer("command native_prepare_for_new_song missing required key songId")},
      {"native_dispose_all", raw({}), {}, std::nullopt},
      {"native_load_song",
       json_body(R"({"songId": "s", "generation": 1, "stems": [{"url": "u"}]})"),
       {},
       error_answer("invalid args `stems` for command `native_load_song`: missing field `stemId`")},
      {"native_load_song", json_body(R"({"songId": "s", "generation": 1, "stems": []})"), {}, std::nullopt},
      {"native_prefetch_song",
       json_body(R"({"songId": "s", "generation": -1, "stems": []})"),
       {},
       error_answer("invalid args `generation` for command `native_prefetch_song`: invalid value: integer `-1`, "
                    "expected u64")},
      {"native_swap_variant",
       json_body(R"({"stems": [{"stemId": "a"}]})"),
       {},
       error_answer("invalid args `stems` for command `native_swap_variant`: missing field `url`")},
      {"native_get_mipmap", json_body("{}"), {}, error_answer("command native_get_mipmap missing required key songId")},
      // Cue clips: headers first, then the body kind.
      {"native_load_cue_clip", json_body("{}"), {}, error_answer("missing x-clip-id header")},
      {"native_load_cue_clip", raw(), {{"x-clip-id", "intro%20A"}}, error_answer("missing x-sample-rate header")},
      {"native_load_cue_clip",
       raw(),
       {{"x-clip-id", "a"}, {"x-sample-rate", "48000 "}},
       error_answer("missing x-sample-rate header")},
      {"native_load_cue_clip",
       json_body("{}"),
       {{"x-clip-id", "a"}, {"x-sample-rate", "%34%38000"}},
       error_answer("expected raw byte body")},
      {"native_load_cue_clip", raw({0, 0, 0x80, 0x3F}), {{"x-clip-id", "a"}, {"x-sample-rate", "0"}}, std::nullopt},
      {"native_load_cue_clip",
       raw(),
       {{"x-clip-id", "caf\xC3\xA9"}, {"x-sample-rate", "48000"}},
       error_answer("missing x-clip-id header")},
      // The stem cache (empty, in the data folder).
      {"native_cache_stats", json_body("{}"), {}, json_answer(R"({"bytes":0,"files":0,"capBytes":4294967296})")},
      {"native_cache_has", json_body(R"({"stableKeys": []})"), {}, json_answer("[]")},
      {"native_cache_has", json_body(R"({"stableKeys": ["a.m4a", "a.m4a"]})"), {}, json_answer("[false,false]")},
      {"native_cache_has",
       json_body(R"({"stableKeys": "a.m4a"})"),
       {},
       error_answer("invalid args `stableKeys` for command `native_cache_has`: invalid type: string \"a.m4a\", "
                    "expected a sequence")},
      {"native_cache_clear", json_body("{}"), {}, json_answer("0")},
      {"native_cache_evict", json_body(R"({"stableKeys": ["x.m4a"]})"), {}, json_answer("0")},
      {"native_cache_evict",
       json_body("{}"),
       {},
       error_answer("command native_cache_evict missing required key stableKeys")},
      // Devices, without opening a stream.
      {"native_list_output_devices", json_body("{}"), {}, json_answer(std::string(kDevicesText))},
      {"native_list_output_devices", raw({7}), {}, json_answer(std::string(kDevicesText))},
      {"native_select_output_device",
       json_body(R"({"deviceId": 5})"),
       {},
       error_answer("invalid args `deviceId` for command `native_select_output_device`: invalid type: integer "
                    "`5`, expected a string")},
  };
  // All rows share one harness, so a row that opened a stream or pushed stems would break the two
  // checks below.
  run_command_rows(h, rows);
  EXPECT_EQ(h.fake.streams_built(), 0u);
  EXPECT_TRUE(h.engine().lock_state()->pushed_stems.empty());
}

TEST(EngineCommands, DeviceListFailure) {
  CommandHarness h;
  h.fake.fail_device_list("no sound server");
  // The fake host's failure text comes back prefixed with "enumerate: ".
  EXPECT_EQ(h.call("native_list_output_devices").answer, error_answer("enumerate: no sound server"));
}

TEST(EngineCommands, WarmupOpensOneStreamOnTheStoredDevice) {
  CommandHarness h;
  // The second warmup, with a raw body, reuses the open stream instead of building another.
  EXPECT_EQ(h.call("native_warmup").answer, json_answer("null"));
  EXPECT_EQ(h.call_raw("native_warmup", {1}).answer, json_answer("null"));
  EXPECT_EQ(h.fake.streams_built(), 1u);
  ASSERT_TRUE(h.fake.latest_stream().has_value());
  // The listed id "fake:a" reaches the fake host as "a".
  EXPECT_EQ(h.fake.latest_stream()->device_id, "a");
  EXPECT_TRUE(h.engine().status().stream_active());
}

TEST(EngineCommands, WarmupWithoutADeviceAnswersTheEnginesText) {
  CommandHarness h;
  h.fake.set_default_device(std::nullopt);
  // With no default device, the engine's own error text is passed through unchanged.
  EXPECT_EQ(h.call("native_warmup").answer, error_answer("no output device available"));
}

TEST(EngineCommands, SelectOutputDevice) {
  CommandHarness h;
  const Answer speakers =
      json_answer(R"({"id":"fake:a","name":"Speakers","maxChannels":2,"defaultSampleRate":48000,"isDefault":true})");
  const Answer headphones =
      json_answer(R"({"id":"fake:b","name":"Headphones","maxChannels":2,"defaultSampleRate":48000,"isDefault":false})");
  EXPECT_EQ(h.call("native_select_output_device", {{"deviceId", "fake:b"}}).answer, headphones);
  // The device is opened right away, and the stream goes to "b".
  EXPECT_EQ(h.fake.latest_stream()->device_id, "b");
  // No id, or null: the default device.
  EXPECT_EQ(h.call("native_select_output_device").answer, speakers);
  EXPECT_EQ(h.fake.latest_stream()->device_id, "a");
  // A device name also selects the device.
  EXPECT_EQ(h.call("native_select_output_device", {{"deviceId", "Headphones"}}).answer, headphones);
  EXPECT_EQ(h.call("native_select_output_device", {{"deviceId", nullptr}}).answer, speakers);
  // Without a default, an unknown id has nothing to fall back to.
  h.fake.set_default_device(std::nullopt);
  EXPECT_EQ(h.call("native_select_output_device", {{"deviceId", "fake:nope"}}).answer,
            error_answer("no output device available"));
}

TEST(EngineCommands, SelectingADeviceThatFailsToOpenReportsTheError) {
  CommandHarness h;
  h.fake.add_device({.device_id = "broken", .name = "Broken", .build_error = "device busy"});
  // The fake host fails to build this device's stream with "device busy".
  const Answer answer = h.call("native_select_output_device", {{"deviceId", "fake:broken"}}).answer;
  ASSERT_EQ(answer.kind, shell::AnswerKind::Error);
  EXPECT_NE(answer.text.find("device busy"), std::string::npos) << answer.text;
  // Besides the error answer, exactly one error event is sent, and its message is the answer text
  // itself.
  const auto errors = h.events(commands::kErrorEvent);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], (nlohmann::json{{"kind", "stream-open-failed"}, {"message", answer.text}}));
}

// A seek is turned into frames at the output rate and applied on the next render pass. The song is
// installed paused, so rendering does not move the position after the seek.
TEST(EngineCommands, SeekPostsFramesAtTheOutputRate) {
  CommandHarness h;
  h.open_stream();
  test::install_song(h.engine(), test::constant_source(96000, 0.25f), /*play=*/false);
  h.pump(64);
  EXPECT_EQ(h.call("native_seek", {{"seconds", 1.5}}).answer, json_answer("null"));
  h.pump(64);
  // 1.5 s × 48000 = 72000, with no frames added by the 64 paused frames rendered.
  EXPECT_EQ(h.engine().status().position(), 72000u);
  EXPECT_EQ(h.call("native_seek", {{"seconds", -5}}).answer, json_answer("null"));
  h.pump(64);
  // A negative seek lands on frame 0.
  EXPECT_EQ(h.engine().status().position(), 0u);
  EXPECT_EQ(h.events(commands::kPositionEvent),
            (std::vector<nlohmann::json>{position_payload(1.5, false, 0), position_payload(0, false, 0)}));

  // At 44.1 kHz, 1.00001 s is 44100.441 frames: truncated toward zero.
  h.fake.add_device({.device_id = "cd", .name = "CD", .default_config = {engine::output::SampleFormat::F32, 2, 44100}});
  ASSERT_EQ(h.call("native_select_output_device", {{"deviceId", "fake:cd"}}).answer.kind, shell::AnswerKind::Json);
  // The song is installed again after switching to the 44.1 kHz device, and the next seek is
  // measured on it.
  test::install_song(h.engine(), test::constant_source(96000, 0.25f), /*play=*/false);
  EXPECT_EQ(h.call("native_seek", {{"seconds", 1.00001}}).answer, json_answer("null"));
  h.pump(64);
  EXPECT_EQ(h.engine().status().position(), 44100u);
}

TEST(EngineCommands, ScheduledJumpIsQueuedAndPerformed) {
  CommandHarness h;
  h.open_stream();
  test::install_song(h.engine(), test::constant_source(96000, 0.25f), /*play=*/true);
  // The jump target may lie after the jump point or before it.
  EXPECT_EQ(h.call("native_schedule_jump", {{"atSec", 0.001}, {"toSec", 1.0}}).answer, json_answer("true"));
  h.pump(512);
  EXPECT_EQ(h.engine().status().jumps(), 1u);
  EXPECT_EQ(h.call("native_seek", {{"seconds", 0}}).answer, json_answer("null"));
  // The song is playing and has jumped once, and the position event's last value reads 1, matching
  // jumps().
  EXPECT_EQ(h.events(commands::kPositionEvent).back(), position_payload(0, true, 1));
  // A jump backward, from 1.0 s to 0.5 s, is accepted as well. cancel_cues then clears what is
  // queued.
  EXPECT_EQ(h.call("native_schedule_jump", {{"atSec", 1.0}, {"toSec", 0.5}}).answer, json_answer("true"));
  EXPECT_EQ(h.call("native_cancel_cues").answer, json_answer("null"));
}

// Output is interleaved stereo, so the second-to-last sample is the left channel of the last
// frame.
float last_left(const std::vector<float>& buffer) { return buffer.at(buffer.size() - 2); }

TEST(EngineCommands, SetFadeRetargetsTheSong) {
  CommandHarness h;
  h.open_stream();
  test::install_song(h.engine(), test::constant_source(96000, 0.5f), /*play=*/true);
  // After 1024 frames the song is at full level, and this is the reference for the fade checks.
  const float full = last_left(h.pump(1024));
  ASSERT_GT(full, 0.1f);

  EXPECT_EQ(h.call("native_set_fade", {{"faded", true}, {"durationSec", 0}}).answer, json_answer("null"));
  // A 0-second fade goes straight to -60 dB, a gain of 0.001.
  EXPECT_NEAR(last_left(h.pump(256)), full * 0.001f, 1e-6f);
  EXPECT_EQ(h.call("native_set_fade", {{"faded", false}, {"durationSec", 0}}).answer, json_answer("null"));
  // Unfading with 0 seconds restores the full level right away.
  EXPECT_NEAR(last_left(h.pump(256)), full, 1e-6f);

  // 4294967306 frames do not fit 32 bits: the fade saturates to the longest
  // one instead of wrapping to 10 frames, so after 256 frames the song has
  // barely moved.
  EXPECT_EQ(h.call("native_set_fade", {{"faded", true}, {"durationSec", 4294967306.0 / 48000.0}}).answer,
            json_answer("null"));
  EXPECT_GT(last_left(h.pump(256)), full * 0.99f);
}

// Per-channel peak of absolute values over an interleaved buffer: sample i belongs to channel i %
// channels. An empty buffer gives all zeros.
std::vector<float> channel_peaks(const std::vector<float>& buffer, std::size_t channels) {
  std::vector<float> peaks(channels, 0.0f);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    peaks[i % channels] = std::max(peaks[i % channels], std::fabs(buffer[i]));
  }
  return peaks;
}

// Reads each JSON number as a double and narrows it to float, to compare with rendered samples.
// nlohmann's get<double> throws on a value that is not a number.
std::vector<float> as_floats(const nlohmann::json& values) {
  std::vector<float> floats;
  for (const auto& value : values) floats.push_back(static_cast<float>(value.get<double>()));
  return floats;
}

TEST(EngineCommands, OutputMetersTakeThePeaksOfEachChannel) {
  CommandHarness h;
  h.open_stream();
  test::install_song(h.engine(), test::constant_source(96000, 0.5f), /*play=*/true);
  const std::vector<float> rendered = h.pump(512);
  const auto first = h.call("native_output_meters");
  ASSERT_EQ(first.answer.kind, shell::AnswerKind::Json) << first.answer.text;
  // The meters match the exact peaks of the block just rendered, channel by channel.
  EXPECT_EQ(as_floats(first.value), channel_peaks(rendered, 2));
  EXPECT_GT(as_floats(first.value)[0], 0.0f);
  // Taken: the next call answers zeros.
  EXPECT_EQ(as_floats(h.call("native_output_meters").value), (std::vector<float>{0.0f, 0.0f}));
}

// An 80-channel device is opened; the meter answer stops at 64 values.
TEST(EngineCommands, OutputMetersAnswerAtMostSixtyFourChannels) {
  CommandHarness h;
  h.fake.add_device({.device_id = "wide",
                     .name = "Wide",
                     .configs = {{engine::output::SampleFormat::F32, 80, 8000, 192000}},
                     .default_config = {engine::output::SampleFormat::F32, 80, 48000}});
  ASSERT_EQ(h.call("native_select_output_device", {{"deviceId", "fake:wide"}}).answer.kind, shell::AnswerKind::Json);
  // At least one pass is rendered so the meters have something to report.
  h.pump(32);
  EXPECT_EQ(h.call("native_output_meters").value.size(), 64u);
}

TEST(EngineCommands, MeterFramesGoToTheChannelUntilStopped) {
  CommandHarness h;
  h.open_stream();
  auto& recording = h.recording();
  // Steps the fake clock one meter interval at a time until the channel has received at least
  // count frames.
  const auto frames_on = [&](std::uint32_t channel, std::size_t count) {
    return h.step_clock_until([&] { return recording.messages(channel).size() >= count; }, engine::kMeterInterval);
  };
  EXPECT_EQ(h.call("native_start_meters", {{"onMeters", shell::headless::channel_argument(7)}}).answer,
            json_answer("null"));
  ASSERT_TRUE(frames_on(7, 1));
  // A newer channel replaces the first.
  EXPECT_EQ(h.call("native_start_meters", {{"onMeters", "__CHANNEL__:+8"}}).answer, json_answer("null"));
  const std::size_t to_seven = recording.messages(7).size();
  ASSERT_TRUE(frames_on(8, 2));
  // Once channel 8 takes over, channel 7 gets nothing more.
  EXPECT_EQ(recording.messages(7).size(), to_seven);
  // After a stop, frames go nowhere; passes go on, as the frames of a
  // channel started later show.
  EXPECT_EQ(h.call("native_stop_meters").answer, json_answer("null"));
  const std::size_t to_eight = recording.messages(8).size();
  // Four meter intervals pass with no channel; any frame made then would have to show up on 8.
  for (int pass = 0; pass < 4; ++pass) h.clock->advance(engine::kMeterInterval);
  EXPECT_EQ(h.call("native_start_meters", {{"onMeters", "__CHANNEL__:9"}}).answer, json_answer("null"));
  ASSERT_TRUE(frames_on(9, 2));
  // Channel 9 receiving frames shows the passes kept running, while 8 and 7 stayed as they were.
  EXPECT_EQ(recording.messages(8).size(), to_eight);
  EXPECT_EQ(recording.messages(7).size(), to_seven);
}

// One push attempt: the headers and body sent, the exact answer expected, and the key that should
// reach pushed_stems. An empty key means nothing may be pushed.
struct PushCase {
  std::string name;
  Headers headers;
  Body body;
  Answer expected;
  std::optional<std::string> key;  // the key pushed, if any
};

// Each case checks the pushed list against its length before the call. A success must add exactly
// one entry with the decoded key and the same bytes, and a failure must add none. The header name
// matches in any case, only the first of repeated headers counts, and a newline or a byte above
// 0x7E is treated as no header at all.
TEST(EngineCommands, PushStemBytes) {
  CommandHarness h;
  const PushCase cases[] = {
      {"percent-decoded key",
       {{"x-stable-key", "https%3A%2F%2Fcdn%2Fa%20b.m4a"}},
       raw({1, 2, 3}),
       json_answer("null"),
       "https://cdn/a b.m4a"},
      {"name in any case", {{"X-Stable-Key", "k1"}}, raw({4}), json_answer("null"), "k1"},
      {"an empty body is pushed", {{"x-stable-key", "k2"}}, raw(), json_answer("null"), "k2"},
      {"an empty key is a key", {{"x-stable-key", ""}}, raw({5}), json_answer("null"), ""},
      {"a tab is usable", {{"x-stable-key", "a\tb"}}, raw({6}), json_answer("null"), "a\tb"},
      {"first of two", {{"x-stable-key", "one"}, {"x-stable-key", "two"}}, raw({7}), json_answer("null"), "one"},
      {"a byte above 0x7E",
       {{"x-stable-key", "caf\xC3\xA9"}},
       raw({8}),
       error_answer("missing x-stable-key header"),
       std::nullopt},
      {"a control byte",
       {{"x-stable-key", "a\nb"}},
       raw({8}),
       error_answer("missing x-stable-key header"),
       std::nullopt},
      {"no header and a JSON body", {}, json_body("{}"), error_answer("missing x-stable-key header"), std::nullopt},
      {"a JSON body",
       {{"x-stable-key", "k"}},
       json_body(R"({"bytes": [1]})"),
       error_answer("expected raw byte body"),
       std::nullopt},
  };
  for (const PushCase& c : cases) {
    const std::size_t before = h.engine().lock_state()->pushed_stems.size();
    EXPECT_EQ(h.call_body("native_push_stem_bytes", c.body, c.headers).answer, c.expected) << c.name;
    auto state = h.engine().lock_state();
    if (!c.key) {
      EXPECT_EQ(state->pushed_stems.size(), before) << c.name;
      continue;
    }
    ASSERT_EQ(state->pushed_stems.size(), before + 1) << c.name;
    EXPECT_EQ(state->pushed_stems.back().key, *c.key) << c.name;
    ASSERT_NE(state->pushed_stems.back().bytes, nullptr);
    // The stored bytes equal the raw body sent, including an empty one.
    EXPECT_EQ(*state->pushed_stems.back().bytes, *c.body.raw_bytes()) << c.name;
  }
}

TEST(EngineCommands, CacheCommandsOnACacheWithEntries) {
  CommandHarness h;
  const core::Ref<core::StemCache>& cache = h.engine().stem_cache();
  ASSERT_TRUE(cache);
  const std::vector<std::uint8_t> ten(10, 1);
  const std::vector<std::uint8_t> twenty(20, 2);
  // 10 + 20 bytes in two files, which the stats below report as 30 and 2.
  cache->put("https://cdn/a.m4a", ten);
  cache->put("https://cdn/b.m4a", twenty);
  EXPECT_EQ(h.call("native_cache_stats").answer, json_answer(R"({"bytes":30,"files":2,"capBytes":4294967296})"));
  // The answer has one entry per key, in order. The key with "?sig=1" answers true, so it matches
  // the stored entry without its query part.
  EXPECT_EQ(h.call("native_cache_has",
                   {{"stableKeys", {"https://cdn/a.m4a", "https://cdn/c.m4a", "https://cdn/a.m4a?sig=1"}}})
                .answer,
            json_answer("[true,false,true]"));
  // Evict answers the bytes freed: the 10 of a.m4a, and nothing for the absent c.m4a.
  EXPECT_EQ(h.call("native_cache_evict", {{"stableKeys", {"https://cdn/a.m4a", "https://cdn/c.m4a"}}}).answer,
            json_answer("10"));
  EXPECT_EQ(h.call("native_cache_stats").answer, json_answer(R"({"bytes":20,"files":1,"capBytes":4294967296})"));
  // Clear answers the 20 bytes that were still stored.
  EXPECT_EQ(h.call("native_cache_clear").answer, json_answer("20"));
  EXPECT_EQ(h.call("native_cache_stats").answer, json_answer(R"({"bytes":0,"files":0,"capBytes":4294967296})"));
}

TEST(EngineCommands, CacheCommandsWithoutACache) {
  // Without a data folder the engine has no stem cache, and every cache command answers as if the
  // cache were empty.
  CommandHarness h({.engine = true, .data_folder = false});
  ASSERT_FALSE(h.engine().stem_cache());
  EXPECT_EQ(h.call("native_cache_stats").answer, json_answer(R"({"bytes":0,"files":0,"capBytes":4294967296})"));
  // Even with no cache the answer has one false per key, duplicates included.
  EXPECT_EQ(h.call("native_cache_has", {{"stableKeys", {"a", "b", "a"}}}).answer, json_answer("[false,false,false]"));
  EXPECT_EQ(h.call("native_cache_has", {{"stableKeys", nlohmann::json::array()}}).answer, json_answer("[]"));
  EXPECT_EQ(h.call("native_cache_clear").answer, json_answer("0"));
  EXPECT_EQ(h.call("native_cache_evict", {{"stableKeys", {"a"}}}).answer, json_answer("0"));
}

}  // namespace
}  // namespace mirelon::commands
