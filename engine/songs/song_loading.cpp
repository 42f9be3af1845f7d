#include "engine/songs/song_loading.h"

#include <utility>

#include <fmt/format.h>

#include "core/cache/stem_cache.h"
#include "core/mixer/song_table.h"
#include "engine/songs/song_slots.h"
#include "engine/state/pushed_stems.h"

namespace mirelon::engine {
namespace {

// Removes the request's own entry when it ends, however it ends (an
// exception included); an entry already removed, or replaced by a newer
// one, is left alone. Destroyed without the engine lock held.
class InFlightEntry {
 public:
  InFlightEntry(AudioEngine& engine, TextMap<LoadInFlight> EngineState::*map, std::string_view song_id,
                SharedCancelToken token)
      : engine_(engine), map_(map), song_id_(song_id), token_(std::move(token)) {}
  ~InFlightEntry() {
    EngineLock state = engine_.lock_state();
    remove_in_flight((*state).*map_, song_id_, token_);
  }
  InFlightEntry(const InFlightEntry&) = delete;
  InFlightEntry& operator=(const InFlightEntry&) = delete;

 private:
  AudioEngine& engine_;
  TextMap<LoadInFlight> EngineState::*map_;
  std::string_view song_id_;
  SharedCancelToken token_;
};

// The rate a song must be prepared at to play right now: the open stream's
// as the mixer reports it (a device may have reopened at another rate since
// the stream was asked for), or the rate the stream was opened at when no
// stream is active (the song then waits in its slot for the next open,
// which restores it).
std::uint32_t playing_rate(const AudioEngine& engine, std::uint32_t opened_rate) noexcept {
  const std::uint32_t stream_rate = engine.status().sample_rate();
  return stream_rate != 0 ? stream_rate : opened_rate;
}

// A preparation's rate: the rate its outcomes were prepared at and the
// passes made since to follow the stream.
struct PreparedRate {
  std::uint32_t rate = 0;
  int passes = 0;
};

// Engine lock held (the stream's rate and the slot it decides on must be
// seen together: read earlier, a device reopening at another rate in
// between would install the song at the wrong speed). Whether the prepared
// stems must be prepared again before they are stored: the open stream
// (MixerStatus; 0 without one) plays at another rate and passes are left.
bool needs_rate_pass(const AudioEngine& engine, const PreparedRate& prepared) noexcept {
  const std::uint32_t stream_rate = engine.status().sample_rate();
  return stream_rate != 0 && stream_rate != prepared.rate && prepared.passes < kMaxRatePasses;
}

// Without the engine lock; blocks while stems are prepared again. One pass:
// every outcome prepared again from its source at the stream's rate, which
// becomes `prepared.rate`. Fails with the first preparation's failure.
core::Status prepare_at_stream_rate(AudioEngine& engine, std::vector<core::StemOutcome>& outcomes,
                                    PreparedRate& prepared) {
  const std::uint32_t stream_rate = engine.status().sample_rate();
  ++prepared.passes;
  for (core::StemOutcome& outcome : outcomes) {
    auto again = engine.preparer().prepare_stem(outcome.source->bytes(), stream_rate);
    if (!again) return core::fail(std::move(again).error());
    outcome.pcm = std::move(again).value();
  }
  prepared.rate = stream_rate;
  return {};
}

}  // namespace

std::string too_many_stems_text(std::size_t count) {
  return fmt::format("too many stems ({} > {})", count, kMaxSongStems);
}

bool is_registered(const TextMap<LoadInFlight>& in_flight, std::string_view song_id,
                   const SharedCancelToken& token) noexcept {
  const auto found = in_flight.find(song_id);
  return found != in_flight.end() && found->second.token == token;
}

void remove_in_flight(TextMap<LoadInFlight>& in_flight, std::string_view song_id, const SharedCancelToken& token) {
  const auto found = in_flight.find(song_id);
  if (found != in_flight.end() && found->second.token == token) in_flight.erase(found);
}

std::vector<core::StemJob> build_stem_jobs(EngineState& state, std::span<const StemLoadConfig> stems) {
  std::vector<core::StemJob> jobs;
  jobs.reserve(stems.size());
  for (std::size_t i = 0; i < stems.size(); ++i) {
    core::StemJob job{.stem_id = stems[i].stem_id, .url = stems[i].url, .index = i, .pushed = nullptr};
    if (core::SharedBytes pushed = take_pushed_stem_bytes(state, core::stem_cache_key(stems[i].url))) {
      job.pushed = core::StemSource::from_shared_bytes(std::move(pushed));
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

core::Status install_voice_table(AudioEngine& engine, std::span<const core::TrackSpec> table) {
  auto built = core::SongTable::build(table);
  if (!built) return core::fail(std::move(built).error());
  (void)engine.send_command(core::MixerCommand::set_song(std::move(built).value()));
  return {};
}

template <class Answer>
core::Result<Answer> SongPreparation<Answer>::run() {
  if (stems_.empty()) return core::fail(std::string(no_stems_text()));
  if (stems_.size() > kMaxSongStems) return core::fail(too_many_stems_text(stems_.size()));
  {
    EngineLock state = engine_.lock_state();
    if (core::Status registered = register_request(*state); !registered) {
      return core::fail(std::move(registered).error());
    }
  }
  const InFlightEntry own_entry(engine_, in_flight_, song_id_, token_);

  auto stream = engine_.request_stream(DeviceChoice::Stored{}, open_failure_report());
  if (!stream) {
    stream_failed(stream.error());
    return core::fail(std::move(stream).error());
  }

  PreparedRate prepared;
  std::vector<core::StemJob> jobs;
  {
    EngineLock state = engine_.lock_state();
    if (!still_current(*state)) return core::fail(core::cancelled_error());
    prepared.rate = playing_rate(engine_, stream->sample_rate);
    if (std::optional<core::Result<Answer>> answer = without_preparing(state, prepared.rate)) {
      return std::move(*answer);
    }
    jobs = build_stem_jobs(*state, stems_);
  }

  auto outcomes = engine_.preparer().prepare_stems(jobs, prepared.rate, *token_, progress(),
                                                   engine_.stem_cache().get());
  jobs.clear();  // pushed bytes live on in the outcomes' sources only
  if (!outcomes) {
    const core::Error& failure = outcomes.error();
    if (failure.code == core::ErrorCode::Cancelled) return core::fail(core::cancelled_error());
    stems_failed(failure);
    return core::fail(fmt::format("stem {}: {}", failure.stem_id.value_or(""), failure.text));
  }

  // The stems were prepared at the rate the stream played when the request
  // began; a device may have reopened at another rate since. The rate is
  // read under the lock that also stores the slot, so no reopen can slip in
  // between; each change costs one more pass, within kMaxRatePasses, after
  // which the slot is stored as it is. The outcomes (every stem's audio) go
  // after the lock, however the request ends.
  for (;;) {
    EngineLock state = engine_.lock_state();
    if (!still_current(*state)) return core::fail(core::cancelled_error());
    if (needs_rate_pass(engine_, prepared)) {
      state.unlock();
      if (core::Status again = prepare_at_stream_rate(engine_, *outcomes, prepared); !again) {
        rate_pass_failed(again.error());
        return core::fail(std::move(again).error());
      }
      continue;
    }
    auto built = build_song_slot(song_id_, stems_, *outcomes, prepared.rate);
    if (!built) return core::fail(std::move(built).error());
    return store(std::move(state), std::move(built).value());
  }
}

template class SongPreparation<LoadSongResult>;
template class SongPreparation<PrefetchResult>;

}  // namespace mirelon::engine
