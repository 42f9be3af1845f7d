// AudioEngine::load_song: generations and cancellation, the stream, reuse
// of a kept slot, preparation with progress, the rate check, storing the
// slot and installing its voice table.
#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "engine/audio_engine/audio_engine.h"
#include "engine/songs/song_loading.h"
#include "engine/songs/song_slots.h"

namespace mirelon::engine {
namespace {

// The rate a song must be prepared at to play right now: the open stream's
// as the mixer reports it, or the rate the stream was opened at when no
// stream is active (the song then waits in its slot for the next open,
// which restores it).
std::uint32_t playing_rate(const AudioEngine& engine, std::uint32_t opened_rate) noexcept {
  const std::uint32_t stream_rate = engine.status().sample_rate();
  return stream_rate != 0 ? stream_rate : opened_rate;
}

// Engine lock held. Whether this load may still install: its token is
// down and no newer generation of the song has registered.
bool still_current(const EngineState& state, std::string_view song_id, std::uint64_t generation,
                   const CancelToken& token) {
  if (token.cancelled()) return false;
  const auto latest = state.latest_generation.find(song_id);
  return latest != state.latest_generation.end() && latest->second == generation;
}

}  // namespace

void AudioEngine::emit_load_progress(std::string_view song_id, std::uint32_t loaded, std::uint32_t total) {
  events_->load_progress(LoadProgressEvent{std::string(song_id), loaded, total});
}

core::Result<LoadSongResult> AudioEngine::load_song(std::string song_id, std::uint64_t generation,
                                                    std::span<const StemLoadConfig> stems) {
  if (stems.empty()) return core::fail("no stems to load");
  if (stems.size() > kMaxSongStems) return core::fail(too_many_stems_text(stems.size()));

  const auto token = std::make_shared<CancelToken>();
  {
    EngineLock state = lock_state();
    if (const auto mark = state->cancelled_generation.find(song_id); mark != state->cancelled_generation.end()) {
      if (generation <= mark->second) return core::fail(core::cancelled_error());
      state->cancelled_generation.erase(mark);
    }
    auto [latest, first] = state->latest_generation.try_emplace(song_id, generation);
    if (!first) {
      if (latest->second > generation) return core::fail(core::cancelled_error());
      latest->second = generation;
    }
    LoadInFlight& entry = state->loads[song_id];
    if (entry.token) entry.token->cancel();  // the load this one replaces
    entry = LoadInFlight{.token = token, .generation = generation};
    if (const auto prefetch = state->prefetches.find(song_id); prefetch != state->prefetches.end()) {
      prefetch->second.token->cancel();  // the prefetch cleans up its own entry
    }
  }
  const InFlightEntry own_entry(*this, &EngineState::loads, song_id, token);

  auto stream = request_stream(DeviceChoice::Stored{});
  if (!stream) {
    emit_engine_error(stream.error());
    return core::fail(std::move(stream).error());
  }
  const std::uint32_t opened_rate = stream->sample_rate;

  std::vector<core::StemJob> jobs;
  PreparedRate prepared;
  {
    EngineLock state = lock_state();
    if (!still_current(*state, song_id, generation, *token)) return core::fail(core::cancelled_error());

    // The slot must be at the rate the stream plays now, not merely the rate
    // it was opened at: a device may have reopened at another rate since.
    prepared.rate = playing_rate(*this, opened_rate);
    const auto kept = std::ranges::find(state->slots, song_id, &SongSlot::song_id);
    std::optional<std::vector<std::size_t>> pairing;
    if (kept != state->slots.end() && kept->sample_rate == prepared.rate) pairing = pair_stems(*kept, stems);
    if (pairing) {
      SongSlot slot = std::move(*kept);
      state->slots.erase(kept);
      apply_requested_levels(slot, stems, *pairing);
      const std::vector<core::TrackSpec> table = track_list(slot);
      LoadSongResult result{.duration_sec = slot.duration_sec, .extras = extra_channel_ids(slot.extras)};
      state->slots.push_back(std::move(slot));
      state->active_song = song_id;
      remove_in_flight(state->loads, song_id, token);
      state.unlock();

      if (auto installed = install_voice_table(*this, table); !installed) return core::fail(installed.error());
      const auto count = static_cast<std::uint32_t>(stems.size());
      emit_load_progress(song_id, count, count);
      return result;
    }
    jobs = build_stem_jobs(*state, stems);
  }

  auto outcomes = preparer().prepare_stems(
      jobs, prepared.rate, *token,
      [this, &song_id](std::uint32_t loaded, std::uint32_t total) { emit_load_progress(song_id, loaded, total); },
      stem_cache().get());
  jobs.clear();  // pushed bytes live on in the outcomes' sources only
  if (!outcomes) {
    const core::Error& failure = outcomes.error();
    if (failure.code == core::ErrorCode::Cancelled) return core::fail(core::cancelled_error());
    emit_engine_error(failure);
    return core::fail(fmt::format("stem {}: {}", failure.stem_id.value_or(""), failure.text));
  }

  // The stems were prepared at the rate the stream played when the load
  // began; a device may have reopened at another rate since. The rate is
  // read under the lock that also stores and installs the slot, so no
  // reopen can slip in between; each change costs one more pass, within
  // kMaxRatePasses, after which the song is installed as it is.
  for (;;) {
    EngineLock state = lock_state();
    if (!still_current(*state, song_id, generation, *token)) return core::fail(core::cancelled_error());
    if (needs_rate_pass(*this, prepared)) {
      state.unlock();
      if (auto again = prepare_at_stream_rate(*this, *outcomes, prepared); !again) {
        emit_engine_error(again.error());
        return core::fail(again.error());
      }
      continue;
    }

    auto built = build_song_slot(song_id, stems, *outcomes, prepared.rate);
    if (!built) return core::fail(std::move(built).error());
    const double duration_sec = built->duration_sec;
    store_loaded_slot(*state, std::move(built).value());
    state->active_song = song_id;
    const std::vector<core::TrackSpec> table = track_list(*find_song_slot(state->slots, song_id));
    remove_in_flight(state->loads, song_id, token);
    state.unlock();

    outcomes->clear();
    if (auto installed = install_voice_table(*this, table); !installed) return core::fail(installed.error());
    return LoadSongResult{.duration_sec = duration_sec, .extras = {}};
  }
}

}  // namespace mirelon::engine
