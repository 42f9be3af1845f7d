/*
 * Builds the readers of the records sent as command arguments. Each record has a constexpr shape
 * that lists its keys in declared order, whether each key is required, and the member reader that
 * converts it. Every record reader passes the value and its shape to read_record, so the object,
 * array and wrong-type rules are written once. OutputPair has no shape and is read by hand as a
 * two-element array of u16 channels.
 */
#include "commands/records/argument_records.h"

#include "commands/records/json_mismatch.h"
#include "commands/records/record_reader.h"

namespace mirelon::commands {
namespace {

using detail::read_member;
using detail::read_record;
using detail::RecordShape;

constexpr bool kRequired = true;
constexpr bool kOptional = false;

// N is the number of rows and also the array form's longest accepted length. ["s", "u"] fills
// stemId and url, and volumeDb, pan, muted and outputs keep the record's defaults.
constexpr RecordShape<StemLoadConfig, 6> kStemLoadConfigShape{
    "struct StemLoadConfig",
    {{
        {"stemId", kRequired, &read_member<&StemLoadConfig::stem_id>},
        {"url", kRequired, &read_member<&StemLoadConfig::url>},
        {"volumeDb", kOptional, &read_member<&StemLoadConfig::volume_db>},
        {"pan", kOptional, &read_member<&StemLoadConfig::pan>},
        {"muted", kOptional, &read_member<&StemLoadConfig::muted>},
        {"outputs", kOptional, &read_member<&StemLoadConfig::outputs>},
    }}};

// Both fields are required, so ["s"] fails with "invalid length 1, expected struct VariantStem
// with 2 elements".
constexpr RecordShape<VariantStem, 2> kVariantStemShape{
    "struct VariantStem",
    {{
        {"stemId", kRequired, &read_member<&VariantStem::stem_id>},
        {"url", kRequired, &read_member<&VariantStem::url>},
    }}};

// Every field is required, so an object missing durationSec fails with "missing field
// `durationSec`" once the present fields have converted.
constexpr RecordShape<ClickVoice, 3> kClickVoiceShape{
    "struct ClickVoice",
    {{
        {"freqHz", kRequired, &read_member<&ClickVoice::freq_hz>},
        {"amplitude", kRequired, &read_member<&ClickVoice::amplitude>},
        {"durationSec", kRequired, &read_member<&ClickVoice::duration_sec>},
    }}};

// The required fields come first, so an array of 3 elements is enough. An array of 2 fails on
// length, and one of 9 fails with "fewer elements in array".
constexpr RecordShape<ClickConfig, 8> kClickConfigShape{
    "struct ClickConfig",
    {{
        {"times", kRequired, &read_member<&ClickConfig::times>},
        {"levels", kRequired, &read_member<&ClickConfig::levels>},
        {"voices", kRequired, &read_member<&ClickConfig::voices>},
        {"volumeDb", kOptional, &read_member<&ClickConfig::volume_db>},
        {"pan", kOptional, &read_member<&ClickConfig::pan>},
        {"muted", kOptional, &read_member<&ClickConfig::muted>},
        {"soloed", kOptional, &read_member<&ClickConfig::soloed>},
        {"outputs", kOptional, &read_member<&ClickConfig::outputs>},
    }}};

// No row is required, so {}, [] and an object holding only unknown keys all read as
// CueChannelConfig{}.
constexpr RecordShape<CueChannelConfig, 5> kCueChannelConfigShape{
    "struct CueChannelConfig",
    {{
        {"volumeDb", kOptional, &read_member<&CueChannelConfig::volume_db>},
        {"pan", kOptional, &read_member<&CueChannelConfig::pan>},
        {"muted", kOptional, &read_member<&CueChannelConfig::muted>},
        {"soloed", kOptional, &read_member<&CueChannelConfig::soloed>},
        {"outputs", kOptional, &read_member<&CueChannelConfig::outputs>},
    }}};

}  // namespace

// Like a fixed-size array: the elements present are converted first, then a
// short array names its length and the pair, a long one "fewer elements".
core::Result<OutputPair> JsonRead<OutputPair>::read(const nlohmann::json& value) {
  // An object is refused here too: only the array form is read, with "an array of length 2" as the
  // expected text.
  if (!value.is_array()) return core::fail(invalid_type(value, kExpectPair));
  const std::size_t length = value.size();
  // The zeros are placeholders and are never returned, because a result is built only after both
  // elements have converted.
  std::uint16_t channels[2] = {0, 0};
  // An element error wins over the length error. [70000] fails with "invalid value: integer
  // `70000`, expected u16", not with a length error, while [1] fails with "invalid length 1,
  // expected an array of length 2".
  for (std::size_t index = 0; index < 2 && index < length; ++index) {
    auto channel = JsonRead<std::uint16_t>::read(value[index]);
    if (!channel) return core::fail(std::move(channel).error());
    channels[index] = channel.value();
  }
  if (length < 2) return core::fail(invalid_length(length, kExpectPair));
  if (length > 2) return core::fail(invalid_length(length, kExpectFewerElements));
  return OutputPair{channels[0], channels[1]};
}

core::Result<StemLoadConfig> JsonRead<StemLoadConfig>::read(const nlohmann::json& value) {
  // A value that is neither an object nor an array fails with "invalid type: {found}, expected
  // struct StemLoadConfig".
  return read_record(value, kStemLoadConfigShape);
}

core::Result<VariantStem> JsonRead<VariantStem>::read(const nlohmann::json& value) {
  return read_record(value, kVariantStemShape);
}

core::Result<ClickVoice> JsonRead<ClickVoice>::read(const nlohmann::json& value) {
  return read_record(value, kClickVoiceShape);
}

core::Result<ClickConfig> JsonRead<ClickConfig>::read(const nlohmann::json& value) {
  return read_record(value, kClickConfigShape);
}

core::Result<CueChannelConfig> JsonRead<CueChannelConfig>::read(const nlohmann::json& value) {
  return read_record(value, kCueChannelConfigShape);
}

}  // namespace mirelon::commands
