#pragma once
// The readers of the records the front end sends as command arguments (the
// engine's own records, engine/records/song_requests.h). Read one with
// read_json<T>(value) (json_read.h); lists and optional records come with
// it: read_json<std::vector<StemLoadConfig>> for `stems`,
// read_json<std::optional<ClickConfig>> for `click` (null reads as none).
//
// Each record reads from a JSON object keyed by camelCase names or from the
// array form, its fields in the declared order below (record_reader.h has the
// rules and the failure texts). Fields with a default may be absent; null is
// a wrong type for every field except `outputs`, where it means none.
//
//   OutputPair        an array of exactly two integers 0..65535, left first
//   StemLoadConfig    stemId, url (required), volumeDb, pan, muted, outputs
//   VariantStem       stemId, url (both required)
//   ClickVoice        freqHz, amplitude, durationSec (all required)
//   ClickConfig       times, levels, voices (required), volumeDb, pan, muted,
//                     soloed, outputs
//   CueChannelConfig  volumeDb, pan, muted, soloed, outputs (all optional:
//                     {} and [] read as all defaults)

#include <nlohmann/json.hpp>

#include "commands/records/json_read.h"
#include "core/base/result.h"
#include "core/mixer/click_track.h"
#include "engine/records/song_requests.h"

namespace mirelon::commands {

using engine::ClickConfig;
using engine::CueChannelConfig;
using engine::OutputPair;
using engine::StemLoadConfig;
using engine::VariantStem;
using ClickVoice = core::ClickVoice;

template <>
struct JsonRead<OutputPair> {
  static core::Result<OutputPair> read(const nlohmann::json& value);
};
template <>
struct JsonRead<StemLoadConfig> {
  static core::Result<StemLoadConfig> read(const nlohmann::json& value);
};
template <>
struct JsonRead<VariantStem> {
  static core::Result<VariantStem> read(const nlohmann::json& value);
};
template <>
struct JsonRead<ClickVoice> {
  static core::Result<ClickVoice> read(const nlohmann::json& value);
};
template <>
struct JsonRead<ClickConfig> {
  static core::Result<ClickConfig> read(const nlohmann::json& value);
};
template <>
struct JsonRead<CueChannelConfig> {
  static core::Result<CueChannelConfig> read(const nlohmann::json& value);
};

}  // namespace mirelon::commands
