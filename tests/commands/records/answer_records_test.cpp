/*
 * Checks the writers of answer and event records: write_json_text gives compact JSON text with
 * each record's keys in a fixed order, write_json gives the same content as a JSON value, and
 * dump_json_text writes any ordered value. The tests compare full texts, so a change in key order,
 * number format or escaping shows up as a mismatch. They also cover non-finite seconds written as
 * null, the error event's optional stemId, and outside texts with invalid UTF-8.
 */
#include "commands/records/answer_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mirelon::commands {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The largest 64-bit count must come out digit for digit, which a round trip through double could
// not give.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Each case holds a writer's whole output beside its expected text, so key order, integer width
// and float format are all checked at once; an empty device list writes as [].
TEST(AnswerRecordsWrite, KeysInTheirFixedOrder) {
  struct Case {
    std::string written;
    std::string expected;
  };
  const Case cases[] = {
      {write_json_text(OutputDeviceInfo{"pulse:alsa_output.usb", "Scarlett 18i20", 20, 48000, true}),
       R"({"id":"pulse:alsa_output.usb","name":"Scarlett 18i20","maxChannels":20,"defaultSampleRate":48000,"isDefault":true})"},
      {write_json_text(std::vector<OutputDeviceInfo>{{"a", "A", 2, 44100, false}, {"b", "B", 8, 96000, true}}),
       R"([{"id":"a","name":"A","maxChannels":2,"defaultSampleRate":44100,"isDefault":false},)"
       R"({"id":"b","name":"B","maxChannels":8,"defaultSampleRate":96000,"isDefault":true}])"},
      {write_json_text(std::vector<OutputDeviceInfo>{}), "[]"},
      {write_json_text(PositionEvent{12.25, true, 3}), R"({"positionSec":12.25,"playing":true,"jumps":3})"},
      // A whole number of seconds stays a float in the text.
      {write_json_text(PositionEvent{2.0, false, kMaxU64}),
       R"({"positionSec":2.0,"playing":false,"jumps":18446744073709551615})"},
      {write_json_text(LoadProgressEvent{"song-7", 1, 4}), R"({"songId":"song-7","loaded":1,"total":4})"},
      {write_json_text(CacheStats{123456789012, 7, 4294967296}),
       R"({"bytes":123456789012,"files":7,"capBytes":4294967296})"},
      {write_json_text(LoadSongResult{184.5, {"__click__", "__cues__"}}),
       R"({"durationSec":184.5,"extras":["__click__","__cues__"]})"},
      {write_json_text(LoadSongResult{0.0, {}}), R"({"durationSec":0.0,"extras":[]})"},
      {write_json_text(PrefetchResult{false}), R"({"complete":false})"},
      {write_json_text(PrefetchResult{true}), R"({"complete":true})"},
      {write_json_text(UploadProgress{1048576, 2}), R"({"sent":1048576,"queued":2})"},
      {write_json_text(UploadProgress{kMaxU64, 0}), R"({"sent":18446744073709551615,"queued":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

// NaN and both infinities become null in the text and in the value alike, while the other fields
// are written as usual.
TEST(AnswerRecordsWrite, NonFiniteSecondsAreNull) {
  for (const double seconds : {kNaN, kInf, -kInf}) {
    EXPECT_EQ(write_json_text(PositionEvent{seconds, true, 0}), R"({"positionSec":null,"playing":true,"jumps":0})");
    EXPECT_EQ(write_json_text(LoadSongResult{seconds, {"__cues__"}}), R"({"durationSec":null,"extras":["__cues__"]})");
    EXPECT_TRUE(write_json(PositionEvent{seconds, false, 0})["positionSec"].is_null());
  }
}

TEST(AnswerRecordsWrite, EngineErrors) {
  struct Case {
    EngineErrorKind kind;
    std::string_view text;
  };
  const Case kinds[] = {
      {EngineErrorKind::DeviceLost, "device-lost"},
      {EngineErrorKind::StreamOpenFailed, "stream-open-failed"},
      {EngineErrorKind::DecodeFailed, "decode-failed"},
      {EngineErrorKind::FetchFailed, "fetch-failed"},
      {EngineErrorKind::StorageFull, "storage-full"},
  };
  // Each of the five kinds is written as lower-case words joined by hyphens.
  for (const auto& c : kinds) EXPECT_EQ(engine_error_kind_text(c.kind), c.text);

  // No stem: exactly the keys kind and message, no stemId: null.
  const auto no_stem = write_json(EngineErrorEvent{EngineErrorKind::DeviceLost, "device unplugged", std::nullopt});
  EXPECT_EQ(no_stem.size(), 2u);
  EXPECT_EQ(no_stem.dump(), R"({"kind":"device-lost","message":"device unplugged"})");
  EXPECT_EQ(write_json_text(EngineErrorEvent{EngineErrorKind::FetchFailed, "HTTP 404", "drums"}),
            R"({"kind":"fetch-failed","message":"HTTP 404","stemId":"drums"})");
  // Only an absent stemId is left out: an empty one is still written, as is an empty message.
  EXPECT_EQ(write_json_text(EngineErrorEvent{EngineErrorKind::StorageFull, "", ""}),
            R"({"kind":"storage-full","message":"","stemId":""})");
}

// Texts from outside (an FFmpeg message, a device name) never make a
// writer, or a later plain dump of its value, fail.
TEST(AnswerRecordsWrite, TextsAreValidJson) {
  // The quote and newline must come out escaped, and each invalid or cut-off byte sequence must
  // come out as one replacement character, so the two bad bytes give two and the lone lead byte
  // gives one.
  const EngineErrorEvent event{EngineErrorKind::DecodeFailed, "bad \"file\"\n\xFF\xFE name", "st\xC3"};
  const auto value = write_json(event);
  std::string dumped;
  EXPECT_NO_THROW(dumped = value.dump());
  EXPECT_EQ(dumped,
            "{\"kind\":\"decode-failed\",\"message\":\"bad \\\"file\\\"\\n\xEF\xBF\xBD\xEF\xBF\xBD name\","
            "\"stemId\":\"st\xEF\xBF\xBD\"}");
  // Invalid bytes in both the id and the name of a device record still dump without throwing.
  EXPECT_NO_THROW(write_json(OutputDeviceInfo{"pulse:\x80", "\xC0\xAF", 2, 48000, false}).dump());
  // A value built elsewhere with invalid UTF-8 still writes.
  EXPECT_EQ(dump_json_text(nlohmann::ordered_json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace mirelon::commands
