#pragma once
// The records the front end sends as command arguments, and their readers.
// Read one with read_json<T>(value) (json_read.h); lists and optional records
// come with it: read_json<std::vector<StemLoadConfig>> for `stems`,
// read_json<std::optional<ClickConfig>> for `click` (null reads as none).
//
// Each record reads from a JSON object keyed by camelCase names or from the
// array form, its fields in the declared order below (record_reader.h has the
// rules and the failure texts). Fields with a default may be absent; null is
// a wrong type for every field except `outputs`, where it means none.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/records/json_read.h"
#include "core/base/result.h"

namespace mirelon::commands {

// An output channel pair. In JSON: an array of exactly two integers 0..65535,
// left first ("an array of length 2").
struct OutputPair {
  std::uint16_t left = 0;
  std::uint16_t right = 0;

  friend bool operator==(const OutputPair&, const OutputPair&) = default;
};

// One stem of a song to load or prefetch (elements of `stems`).
// Declared order: stemId, url, volumeDb, pan, muted, outputs.
struct StemLoadConfig {
  std::string stem_id;                 // "stemId", required
  std::string url;                     // "url", required
  double volume_db = 0.0;              // "volumeDb"
  double pan = 0.0;                    // "pan"; the mixer clamps it to -1..1
  bool muted = false;                  // "muted"
  std::optional<OutputPair> outputs;   // "outputs"; absent or null: none

  friend bool operator==(const StemLoadConfig&, const StemLoadConfig&) = default;
};

// One stem of another variant of the loaded song (elements of `stems` of
// native_swap_variant). Declared order: stemId, url; both required.
struct VariantStem {
  std::string stem_id;  // "stemId"
  std::string url;      // "url"

  friend bool operator==(const VariantStem&, const VariantStem&) = default;
};

// One synthesised click sound. Declared order: freqHz, amplitude,
// durationSec; all required.
struct ClickVoice {
  double freq_hz = 0.0;       // "freqHz"
  double amplitude = 0.0;     // "amplitude", linear 0..1
  double duration_sec = 0.0;  // "durationSec"

  friend bool operator==(const ClickVoice&, const ClickVoice&) = default;
};

// The click track. Declared order: times, levels, voices (required), volumeDb,
// pan, muted, soloed, outputs.
struct ClickConfig {
  std::vector<double> times;          // "times", beat times in seconds
  std::vector<std::uint8_t> levels;   // "levels", per beat the index of its voice
  std::vector<ClickVoice> voices;     // "voices"
  double volume_db = 0.0;             // "volumeDb"
  double pan = 0.0;                   // "pan"
  bool muted = false;                 // "muted"
  bool soloed = false;                // "soloed"
  std::optional<OutputPair> outputs;  // "outputs"

  friend bool operator==(const ClickConfig&, const ClickConfig&) = default;
};

// The cue channel's mix. Declared order: volumeDb, pan, muted, soloed,
// outputs; every field optional, so {} and [] read as all defaults.
struct CueChannelConfig {
  double volume_db = 0.0;             // "volumeDb"
  double pan = 0.0;                   // "pan"
  bool muted = false;                 // "muted"
  bool soloed = false;                // "soloed"
  std::optional<OutputPair> outputs;  // "outputs"

  friend bool operator==(const CueChannelConfig&, const CueChannelConfig&) = default;
};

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
