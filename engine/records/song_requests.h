#pragma once
// What the engine is asked to play: the stems of a song to load or prefetch,
// the stems of another variant, the click and the cue channel, and what a
// load or prefetch answers. The command layer reads the requests from the
// page's arguments (their JSON keys in the comments) and writes the answers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/mixer/click_track.h"

namespace mirelon::engine {

// An output channel pair, left first.
struct OutputPair {
  std::uint16_t left = 0;
  std::uint16_t right = 0;

  friend bool operator==(const OutputPair&, const OutputPair&) = default;
};

// One stem of a song to load or prefetch.
struct StemLoadConfig {
  std::string stem_id;                // "stemId"
  std::string url;                    // "url"
  double volume_db = 0.0;             // "volumeDb"
  double pan = 0.0;                   // "pan"; the mixer clamps it to -1..1
  bool muted = false;                 // "muted"
  std::optional<OutputPair> outputs;  // "outputs"; none: (0, 1)

  friend bool operator==(const StemLoadConfig&, const StemLoadConfig&) = default;
};

// One stem of another variant of the loaded song.
struct VariantStem {
  std::string stem_id;  // "stemId"
  std::string url;      // "url"

  friend bool operator==(const VariantStem&, const VariantStem&) = default;
};

// The click track: beat times, per beat the index of its voice, the
// synthesised voices ("freqHz", "amplitude", "durationSec"), and its mix.
struct ClickConfig {
  std::vector<double> times;             // "times", in seconds
  std::vector<std::uint8_t> levels;      // "levels"
  std::vector<core::ClickVoice> voices;  // "voices"
  double volume_db = 0.0;                // "volumeDb"
  double pan = 0.0;                      // "pan"
  bool muted = false;                    // "muted"
  bool soloed = false;                   // "soloed"
  std::optional<OutputPair> outputs;     // "outputs"; none: (0, 1)

  friend bool operator==(const ClickConfig&, const ClickConfig&) = default;
};

// The cue channel's mix.
struct CueChannelConfig {
  double volume_db = 0.0;             // "volumeDb"
  double pan = 0.0;                   // "pan"
  bool muted = false;                 // "muted"
  bool soloed = false;                // "soloed"
  std::optional<OutputPair> outputs;  // "outputs"; none: (0, 1)

  friend bool operator==(const CueChannelConfig&, const CueChannelConfig&) = default;
};

// What a load answers: the song's length and the reserved stem ids of its
// extra channels ("__click__", "__cues__") in voice order.
struct LoadSongResult {
  double duration_sec = 0.0;        // "durationSec"
  std::vector<std::string> extras;  // "extras"

  friend bool operator==(const LoadSongResult&, const LoadSongResult&) = default;
};

// What a prefetch answers: whether the song is ready in a kept slot.
struct PrefetchResult {
  bool complete = false;  // "complete"

  friend bool operator==(const PrefetchResult&, const PrefetchResult&) = default;
};

}  // namespace mirelon::engine
