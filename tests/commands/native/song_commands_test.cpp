// The song commands through the dispatcher on the headless shell, with the
// real AudioEngine on the fake output host and the audio core's own
// preparation of stems the page pushed: each call's answer or exact error
// text, in order, and the events it emits.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/records/shell_engine_events.h"
#include "shell/api/body.h"
#include "tests/commands/support/command_harness.h"
#include "tests/support/audio/fixtures.h"

namespace mirelon::commands {
namespace {

using shell::Answer;
using shell::AnswerKind;
using test::CommandHarness;

// Each Row pairs a command and its JSON arguments with either the JSON value or the exact error
// text expected, plus the load-progress payloads that call alone must emit. run_rows plays the
// rows in order on one CommandHarness, so what one call leaves behind shapes the next: a cancelled
// generation, a kept slot. The test walks one song from refused requests through a pushed stem, a
// load, a prefetch and a reload, then eviction and disposal, and finally checks that nothing
// emitted an error event.
constexpr std::string_view kStemUrl = "https://cdn.test/s/a.wav?sig=1";
// Sent as the x-stable-key header with the pushed bytes; the later loads name the stem only by
// kStemUrl yet answer with the pushed one-second tone, so the test relies on this key and that URL
// reaching the same stem.
constexpr std::string_view kStemKey = "https%3A%2F%2Fcdn.test%2Fs%2Fa.wav";

// Only the number of these placeholder stems matters, as in the 33-stem row that goes past the
// limit of 32.
nlohmann::json stems_json(std::size_t count) {
  nlohmann::json stems = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i) stems.push_back({{"stemId", "s" + std::to_string(i)}, {"url", "u"}});
  return stems;
}

nlohmann::json load_args(std::string_view song, std::uint64_t generation, nlohmann::json stems) {
  return {{"songId", song}, {"generation", generation}, {"stems", std::move(stems)}};
}

// One stem "a" with the given level; loads at -6 and then -3 dB name the same song and stem, and
// the second reuses the kept slot.
nlohmann::json one_stem(double volume_db = 0) {
  return nlohmann::json::array({{{"stemId", "a"}, {"url", kStemUrl}, {"volumeDb", volume_db}}});
}

struct Row {
  std::string name;
  nlohmann::json args;
  // A JSON answer (as a value), or an error text.
  std::optional<nlohmann::json> value;
  std::optional<std::string> error = std::nullopt;
  // "native-audio:load-progress" payloads the call emits.
  std::vector<nlohmann::json> progress = {};
};

// A value of nullptr is still a held value, JSON null, so run_rows treats the row as a success
// that must answer null.
Row ok(std::string name, nlohmann::json args, nlohmann::json value, std::vector<nlohmann::json> progress = {}) {
  return {std::move(name), std::move(args), std::move(value), std::nullopt, std::move(progress)};
}

// No progress list is given, so a failing call must emit no load-progress event.
Row failed(std::string name, nlohmann::json args, std::string error) {
  return {std::move(name), std::move(args), std::nullopt, std::move(error)};
}

void run_rows(CommandHarness& h, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " " + row.args.dump());
    // Counting first lets the check below compare only the payloads this call added, in order.
    const std::size_t before = h.events(commands::kLoadProgressEvent).size();
    const auto answer = h.call(row.name, row.args);
    if (row.error) {
      EXPECT_EQ(answer.answer, Answer::error(*row.error)) << answer.answer.text;
    } else {
      EXPECT_EQ(answer.answer.kind, AnswerKind::Json) << answer.answer.text;
      EXPECT_EQ(answer.value, *row.value);
    }
    const auto progress = h.events(commands::kLoadProgressEvent);
    EXPECT_EQ(std::vector<nlohmann::json>(progress.begin() + static_cast<std::ptrdiff_t>(before), progress.end()),
              row.progress);
  }
}

nlohmann::json progress(std::uint32_t loaded, std::uint32_t total) {
  return {{"songId", "s"}, {"loaded", loaded}, {"total", total}};
}

nlohmann::json loaded(double duration_sec, nlohmann::json extras = nlohmann::json::array()) {
  return {{"durationSec", duration_sec}, {"extras", std::move(extras)}};
}

TEST(SongCommands, AnswersAndEventsInOrder) {
  CommandHarness h;
  const auto stem = test::audio::wav(test::audio::tone(44100, 44100, 2, 440));
  const nlohmann::json song = {{"songId", "s"}};

  // Generation 5 is cancelled before any load, so a load at 5 and a prefetch at 4 are both refused
  // with "cancelled", while generation 6 below goes through; a swap with no stems answers null
  // even with no slot.
  run_rows(h, {
                  failed("native_load_song", load_args("s", 1, nlohmann::json::array()), "no stems to load"),
                  failed("native_load_song", load_args("s", 1, stems_json(33)), "too many stems (33 > 32)"),
                  failed("native_prefetch_song", load_args("s", 1, nlohmann::json::array()), "no stems to prefetch"),
                  failed("native_get_mipmap", song, "no slot for song s"),
                  ok("native_swap_variant", {{"stems", nlohmann::json::array()}}, nullptr),
                  ok("native_cancel_load", {{"songId", "s"}, {"generation", 5}}, nullptr),
                  failed("native_load_song", load_args("s", 5, one_stem()), "cancelled"),
                  failed("native_prefetch_song", load_args("s", 4, one_stem()), "cancelled"),
              });

  // The page pushes the stem's file, then loads it: prepared at 48 kHz.
  ASSERT_EQ(h.call_raw("native_push_stem_bytes", stem, {{"x-stable-key", std::string(kStemKey)}}).answer,
            Answer::json_text("null"));
  const auto first = h.call("native_load_song", load_args("s", 6, one_stem(-6)));
  ASSERT_EQ(first.answer.kind, AnswerKind::Json) << first.answer.text;
  const double duration_sec = first.value.at("durationSec").get<double>();
  EXPECT_NEAR(duration_sec, 1.0, 0.001);
  EXPECT_EQ(first.value, loaded(duration_sec));
  // Exactly one event in all: none of the refused calls above emitted any.
  EXPECT_EQ(h.events(commands::kLoadProgressEvent), std::vector<nlohmann::json>{progress(1, 1)});
  run_rows(h, {
                  ok("native_prefetch_song", load_args("s", 7, one_stem()), {{"complete", true}}),
                  // The kept slot again, with new levels: one progress event.
                  ok("native_load_song", load_args("s", 8, one_stem(-3)), loaded(duration_sec), {progress(1, 1)}),
                  ok("native_swap_variant", {{"stems", {{{"stemId", "a"}, {"url", kStemUrl}}}}}, nullptr),
              });

  const auto mipmap = h.call("native_get_mipmap", song).answer;
  EXPECT_EQ(mipmap.kind, AnswerKind::Bytes);
  // 16 bytes plus 8 for each started block of 256 of the 48000 prepared frames: (48000 + 255) /
  // 256 = 188 blocks, so 1520 bytes.
  EXPECT_EQ(mipmap.bytes.size(), 16u + 8u * ((48000 + 255) / 256));

  // After eviction the lookup fails as before any load; the last row shows a wrongly typed
  // argument refused with the reader's text, wrapped with the argument and command names.
  run_rows(h, {
                  ok("native_prepare_for_new_song", song, nullptr),
                  ok("native_evict_song", song, nullptr),
                  failed("native_get_mipmap", song, "no slot for song s"),
                  ok("native_dispose_all", nlohmann::json::object(), nullptr),
                  failed("native_evict_song", {{"songId", 5}},
                         "invalid args `songId` for command `native_evict_song`: invalid type: integer `5`, "
                         "expected a string"),
              });
  // Refusals and bad arguments reach the page only as answers, never as error events.
  EXPECT_TRUE(h.events(commands::kErrorEvent).empty());
}

}  // namespace
}  // namespace mirelon::commands
