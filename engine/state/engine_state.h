#pragma once
// Everything the engine knows about songs, loads, devices and the transport,
// guarded by the one engine lock (AudioEngine::lock_state). The rule for
// that lock: copy out or build what is needed under it, release it, then
// post mixer commands, talk to the stream thread, emit events, prepare stems
// or start threads.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/clock.h"
#include "engine/state/engine_records.h"
#include "engine/state/stream_info.h"

namespace mirelon::engine {

// Lets the maps below be searched with a std::string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

inline constexpr std::size_t kMaxPushedStems = 64;
inline constexpr std::size_t kMaxCueClips = 256;

struct EngineState {
  // Prepared songs, most recently stored last.
  std::vector<SongSlot> slots;
  // Oldest first, at most kMaxPushedStems, at most one per key.
  std::deque<PushedStem> pushed_stems;
  // The song whose table is installed in the mixer.
  std::optional<std::string> active_song;
  // The user's choice of device; none means the default output device.
  std::optional<std::string> selected_device;
  // The open stream's device, rate and channels; none while no stream is open.
  std::optional<StreamInfo> current_device;
  // When the outgoing song of a crossfade is to be retired.
  std::optional<core::Clock::time_point> crossfade_deadline;
  TextMap<LoadInFlight> loads;
  TextMap<LoadInFlight> prefetches;
  TextMap<std::uint64_t> latest_generation;
  TextMap<std::uint64_t> cancelled_generation;
  // At most kMaxCueClips.
  TextMap<CueClipEntry> cue_clips;
  // Also the master gain of every stream opened later.
  double master_volume_db = 0.0;
  // Counts successful stream opens.
  std::uint64_t stream_generation = 0;
  // Tag of the latest crossfade, carried by EndCrossfade.
  std::uint64_t crossfade_token = 0;
  // Whether the front end last asked to play.
  bool playing = false;
};

}  // namespace mirelon::engine
