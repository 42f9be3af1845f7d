#pragma once
// The one path of a load and a prefetch: the request's checks, its entry
// among the requests in flight, the output stream, a kept slot that serves
// it at once, the stems' preparation, the rate check afterwards and the
// slot stored at the end. SongPreparation runs it; a load (load_song.cpp)
// and a prefetch (prefetch_song.cpp) each fill in only what is their own:
// their generation rules, what makes preparing needless, what they report
// and where the slot goes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/mixer/track_spec.h"
#include "core/prepare/prepare_stems.h"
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

// Engine lock held. One job per requested stem, in request order, each with
// the bytes pushed for its stable key (which leave the queue for good).
std::vector<core::StemJob> build_stem_jobs(EngineState& state, std::span<const StemLoadConfig> stems);

// Any engine thread, without the engine lock. Builds the song table and
// posts SetSong; whether it was queued is not looked at (no stream: the
// song waits in its slot for the next open). Fails only when the table
// cannot be built.
core::Status install_voice_table(AudioEngine& engine, std::span<const core::TrackSpec> table);

// A load or a prefetch of one song, for one call. The engine lock is taken
// only for each step's reads and changes, and never held while the stream
// thread is asked, stems are prepared, events are sent or commands posted;
// what a step drops goes after the lock (EngineLock::release_after_unlock).
template <class Answer>
class SongPreparation {
 public:
  SongPreparation(AudioEngine& engine, TextMap<LoadInFlight> EngineState::*in_flight, std::string song_id,
                  std::uint64_t generation, std::span<const StemLoadConfig> stems)
      : engine_(engine),
        in_flight_(in_flight),
        song_id_(std::move(song_id)),
        generation_(generation),
        stems_(stems) {}
  virtual ~SongPreparation() = default;
  SongPreparation(const SongPreparation&) = delete;
  SongPreparation& operator=(const SongPreparation&) = delete;

  // A command's worker thread, never with the engine lock held; waits for
  // the stream thread (up to 10 s) and for the preparation of every stem.
  // Fails with the texts of no_stems_text(), "too many stems (N > 32)",
  // register_request(), "cancelled", the stream's text, "stem {id}:
  // {message}", a re-preparation's text or "internal: missing stem outcome".
  core::Result<Answer> run();

 protected:
  // "no stems to load", "no stems to prefetch".
  virtual std::string_view no_stems_text() const = 0;
  // Engine lock held. The generation rules and the request's entry in its
  // map of requests in flight; a failure ends the request with its text.
  virtual core::Status register_request(EngineState& state) = 0;
  // Engine lock held. Whether the request may still go on and store its slot.
  virtual bool still_current(const EngineState& state) const = 0;
  // Engine lock held, the request current and a stream playing at `rate`.
  // The answer when preparing is needless (a kept slot serves the request,
  // or the request stands aside), the lock released by then if the answer
  // posted anything; none to prepare the stems.
  virtual std::optional<core::Result<Answer>> without_preparing(EngineLock& state, std::uint32_t rate) = 0;
  // Engine lock held, the request current. Stores the new slot and answers;
  // posts only after releasing the lock.
  virtual core::Result<Answer> store(EngineLock state, SongSlot slot) = 0;

  // What the request reports, never with the engine lock held: no stream,
  // each stem prepared (on the workers), a stem that failed the song, a
  // failed pass at a new rate. Nothing by default.
  virtual void stream_failed(const core::Error& failure) { (void)failure; }
  // Who reports a stream that fails to open: a request whose stream_failed
  // reports says ByRequester, so that the stream thread stays quiet.
  virtual OpenFailureReport open_failure_report() const { return OpenFailureReport::ByStreamThread; }
  virtual core::PrepareProgress progress() { return {}; }
  virtual void stems_failed(const core::Error& failure) { (void)failure; }
  virtual void rate_pass_failed(const core::Error& failure) { (void)failure; }

  AudioEngine& engine_;
  TextMap<LoadInFlight> EngineState::* const in_flight_;
  const std::string song_id_;
  const std::uint64_t generation_;
  const std::span<const StemLoadConfig> stems_;
  const SharedCancelToken token_ = std::make_shared<CancelToken>();
};

}  // namespace mirelon::engine
