#pragma once
// What the loader and the prefetch share: their in-flight entries, the
// stem jobs of a request, the rate check after preparation and the
// installation of a voice table.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/mixer/track_spec.h"
#include "core/prepare/stem_job.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/records/song_requests.h"

namespace mirelon::engine {

// Passes of the rate check after a preparation: a device that keeps
// changing its rate cannot hold a load forever.
inline constexpr int kMaxRatePasses = 3;

// "too many stems (33 > 32)".
std::string too_many_stems_text(std::size_t count);

// Engine lock held. A load or prefetch is known by its cancel token: two of
// the same generation are still two, and neither removes the other's entry.
bool is_registered(const TextMap<LoadInFlight>& in_flight, std::string_view song_id,
                   const SharedCancelToken& token) noexcept;
// Engine lock held. Removes the song's entry when it is `token`'s.
void remove_in_flight(TextMap<LoadInFlight>& in_flight, std::string_view song_id, const SharedCancelToken& token);

// Removes a load's or prefetch's own entry when it ends, however it ends
// (an exception included); an entry already removed, or replaced by a newer
// one, is left alone. Destroyed without the engine lock held.
class InFlightEntry {
 public:
  InFlightEntry(AudioEngine& engine, TextMap<LoadInFlight> EngineState::*map, std::string song_id,
                SharedCancelToken token)
      : engine_(engine), map_(map), song_id_(std::move(song_id)), token_(std::move(token)) {}
  ~InFlightEntry();
  InFlightEntry(const InFlightEntry&) = delete;
  InFlightEntry& operator=(const InFlightEntry&) = delete;

 private:
  AudioEngine& engine_;
  TextMap<LoadInFlight> EngineState::*map_;
  std::string song_id_;
  SharedCancelToken token_;
};

// Engine lock held. One job per requested stem, in request order, each with
// the bytes pushed for its stable key (which leave the queue for good).
std::vector<core::StemJob> build_stem_jobs(EngineState& state, std::span<const StemLoadConfig> stems);

// A preparation's rate: the rate its outcomes were prepared at and the
// passes made since to follow the stream.
struct PreparedRate {
  std::uint32_t rate = 0;
  int passes = 0;
};

// Engine lock held (the stream's rate and the slot it decides on must be
// seen together: read earlier, a device reopening at another rate in
// between would install the song at the wrong speed). Whether the prepared
// stems must be prepared again before they are installed: the open stream
// (MixerStatus; 0 without one) plays at another rate and passes are left.
bool needs_rate_pass(const AudioEngine& engine, const PreparedRate& prepared) noexcept;

// A command's worker, without the engine lock; blocks while stems are
// prepared again. One pass: every outcome prepared again from its source at
// the stream's rate, which becomes `prepared.rate`. Fails with the first
// preparation's text.
core::Status prepare_at_stream_rate(AudioEngine& engine, std::vector<core::StemOutcome>& outcomes,
                                    PreparedRate& prepared);

// Any engine thread, without the engine lock. Builds the song table and
// posts SetSong; whether it was queued is not looked at (no stream: the
// song waits in its slot for the next open). Fails only when the table
// cannot be built.
core::Status install_voice_table(AudioEngine& engine, std::span<const core::TrackSpec> table);

}  // namespace mirelon::engine
