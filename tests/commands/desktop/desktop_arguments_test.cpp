// The desktop commands read their state and arguments before their bodies:
// with the desktop states registered (MIDI on the fake layer), every
// failure text of the dispatcher shows, and valid calls reach the body.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/desktop/desktop_states.h"
#include "midi/fake/fake_midi_layer.h"
#include "shell/api/body.h"
#include "shell/headless/fake_keep_awake.h"
#include "tests/commands/support/command_harness.h"
#include "tests/midi/support/midi_threads.h"

namespace mirelon::commands {
namespace {

using shell::Answer;
using shell::Body;
using shell::Headers;

// Parses a JSON literal and takes its value without checking, so every literal passed here must be
// valid JSON.
Body text(std::string_view body) { return shell::parse_json_body(body).value(); }

// One dispatcher call with its name, body and headers. When `expected` is empty, the row only
// checks that argument reading passed and the call reached the command's body.
struct Row {
  std::string name;
  Body body;
  Headers headers;
  std::optional<Answer> expected;  // none: reaches the body
};

// All three desktop states are registered before any call, so each row's outcome comes from
// argument reading or from the body, never from a state that is missing.
TEST(DesktopArguments, ReadBeforeTheBody) {
  // Declared before the harness, so it is destroyed after it: the MIDI thread starter outlives the
  // MidiState that uses it.
  test::MidiThreads midi_threads;
  test::CommandHarness h({.engine = false, .data_folder = false});
  h.shell().states().manage(std::make_shared<UploadRegistry>("storage.mirelon.test"));
  h.shell().states().manage(
      std::make_shared<MidiState>(std::make_shared<midi::FakeMidiLayer>(), h.clock, midi_threads.starter()));
  h.shell().states().manage(std::make_shared<KeepAwakeState>(std::make_shared<shell::headless::FakeKeepAwake>()));
  // Traced through the rows. The begin call reports the missing `size` even though `url` and
  // `contentType` are present, and refuses -1 as not a u64. A chunk takes its id from the
  // `x-upload-id` header: `+7` passes, while `%37` and `-7` are reported as a missing header. The
  // header name matches in any case, and the JSON body is then refused. An abort accepts
  // 18446744073709551615, the largest u64. The stop command takes no arguments, so a raw body
  // reaches its body.
  const std::vector<Row> rows = {
      {"desktop_set_keep_awake", text("{}"), {},
       Answer::error("command desktop_set_keep_awake missing required key enabled")},
      {"desktop_set_keep_awake", text(R"({"enabled": 1})"), {},
       Answer::error("invalid args `enabled` for command `desktop_set_keep_awake`: invalid type: integer "
                     "`1`, expected a boolean")},
      {"desktop_set_keep_awake", text(R"({"enabled": true})"), {}, std::nullopt},
      {"desktop_midi_start", text(R"({"onEvent": "__CHANNEL__:1"})"), {}, std::nullopt},
      {"desktop_midi_start", text(R"({"onEvent": "midi"})"), {},
       Answer::error("invalid channel value `midi`, expected a string in the `__CHANNEL__:ID` format")},
      {"desktop_midi_stop", Body::raw({1}), {}, std::nullopt},
      {"desktop_upload_begin", text(R"({"url": "https://x", "contentType": "audio/mp4"})"), {},
       Answer::error("command desktop_upload_begin missing required key size")},
      {"desktop_upload_begin", text(R"({"url": "https://x", "contentType": "audio/mp4", "size": -1})"), {},
       Answer::error("invalid args `size` for command `desktop_upload_begin`: invalid value: integer `-1`, "
                     "expected u64")},
      {"desktop_upload_begin", text(R"({"url": "https://x", "contentType": "audio/mp4", "size": 10})"), {},
       std::nullopt},
      {"desktop_upload_chunk", text("{}"), {}, Answer::error("missing x-upload-id header")},
      {"desktop_upload_chunk", Body::raw({1}), {{"x-upload-id", "+7"}}, std::nullopt},
      {"desktop_upload_chunk", Body::raw({1}), {{"x-upload-id", "%37"}},
       Answer::error("missing x-upload-id header")},
      {"desktop_upload_chunk", Body::raw({1}), {{"x-upload-id", "-7"}},
       Answer::error("missing x-upload-id header")},
      {"desktop_upload_chunk", text("{}"), {{"X-Upload-Id", "7"}}, Answer::error("expected raw byte body")},
      {"desktop_upload_progress", text(R"({"id": 1.0})"), {},
       Answer::error("invalid args `id` for command `desktop_upload_progress`: invalid type: floating point "
                     "`1.0`, expected u64")},
      {"desktop_upload_abort", text("{}"), {}, Answer::error("command desktop_upload_abort missing required key id")},
      {"desktop_upload_abort", text(R"({"id": 18446744073709551615})"), {}, std::nullopt},
      {"desktop_upload_finish", text(R"({"id": "1"})"), {},
       Answer::error("invalid args `id` for command `desktop_upload_finish`: invalid type: string \"1\", "
                     "expected u64")},
      {"desktop_upload_finish", text(R"({"id": 1})"), {}, std::nullopt},
  };
  // `call_body` passes each row's body and headers exactly as given, raw bytes included.
  for (const Row& row : rows) {
    const Answer answer = h.call_body(row.name, row.body, row.headers).answer;
    if (row.expected) {
      EXPECT_EQ(answer, *row.expected) << row.name << ": " << answer.text;
    } else {
      // Only reaching the body is asserted here, not the answer, since what the bodies return
      // depends on the states behind them.
      EXPECT_TRUE(test::reached_body(answer)) << row.name << ": " << answer.text;
    }
  }
}

}  // namespace
}  // namespace mirelon::commands
