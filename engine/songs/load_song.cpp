// AudioEngine::load_song: what a load adds to the path it shares with a
// prefetch (song_loading.h): the song's generations, its events, the reuse
// of a kept slot with the request's levels, and the slot installed in the
// mixer.
#include <algorithm>
#include <utility>

#include "engine/audio_engine/audio_engine.h"
#include "engine/songs/song_loading.h"
#include "engine/songs/song_slots.h"

namespace mirelon::engine {
namespace {

class SongLoad final : public SongPreparation<LoadSongResult> {
 public:
  SongLoad(AudioEngine& engine, std::string song_id, std::uint64_t generation, std::span<const StemLoadConfig> stems)
      : SongPreparation(engine, &EngineState::loads, std::move(song_id), generation, stems) {}

 private:
  std::string_view no_stems_text() const override { return "no stems to load"; }

  // Refused up to the song's cancellation mark, which a newer generation
  // clears, and below its latest generation; replaces the song's load in
  // flight and stops its prefetch (which removes its own entry).
  core::Status register_request(EngineState& state) override {
    if (const auto mark = state.cancelled_generation.find(song_id_); mark != state.cancelled_generation.end()) {
      if (generation_ <= mark->second) return core::fail(core::cancelled_error());
      state.cancelled_generation.erase(mark);
    }
    auto [latest, first] = state.latest_generation.try_emplace(song_id_, generation_);
    if (!first) {
      if (latest->second > generation_) return core::fail(core::cancelled_error());
      latest->second = generation_;
    }
    LoadInFlight& entry = state.loads[song_id_];
    if (entry.token) entry.token->cancel();  // the load this one replaces
    entry = LoadInFlight{.token = token_, .generation = generation_};
    if (const auto prefetch = state.prefetches.find(song_id_); prefetch != state.prefetches.end()) {
      prefetch->second.token->cancel();
    }
    return {};
  }

  // Its token is down and no newer generation of the song has registered.
  bool still_current(const EngineState& state) const override {
    if (token_->cancelled()) return false;
    const auto latest = state.latest_generation.find(song_id_);
    return latest != state.latest_generation.end() && latest->second == generation_;
  }

  // A kept slot with the same stems at the playing rate: the request's
  // levels, the slot installed at once, one progress event.
  std::optional<core::Result<LoadSongResult>> without_preparing(EngineLock& state, std::uint32_t rate) override {
    const auto kept = std::ranges::find(state->slots, song_id_, &SongSlot::song_id);
    if (kept == state->slots.end() || kept->sample_rate != rate) return std::nullopt;
    const std::optional<std::vector<std::size_t>> pairing = pair_stems(*kept, stems_);
    if (!pairing) return std::nullopt;

    SongSlot slot = std::move(*kept);
    state->slots.erase(kept);
    apply_requested_levels(slot, stems_, *pairing);
    const std::vector<core::TrackSpec> table = track_list(slot);
    LoadSongResult result{.duration_sec = slot.duration_sec, .extras = extra_channel_ids(slot.extras)};
    state->slots.push_back(std::move(slot));
    state->active_song = song_id_;
    // The mixer stops for the new song; so does what a reopened stream restores.
    state->playing = false;
    remove_in_flight(state->loads, song_id_, token_);
    state.unlock();

    if (auto installed = install_voice_table(engine_, table); !installed) return core::fail(installed.error());
    // The new song waits at its start.
    engine_.events().transport(TransportState::Stopped);
    const auto count = static_cast<std::uint32_t>(stems_.size());
    engine_.emit_load_progress(song_id_, count, count);
    return result;
  }

  // The song's older slot goes, then the oldest slot of another song while
  // more than two remain; the new slot becomes the active song's.
  core::Result<LoadSongResult> store(EngineLock state, SongSlot slot) override {
    const double duration_sec = slot.duration_sec;
    state.release_after_unlock(store_loaded_slot(*state, std::move(slot)));
    state->active_song = song_id_;
    state->playing = false;
    const std::vector<core::TrackSpec> table = track_list(*find_song_slot(state->slots, song_id_));
    remove_in_flight(state->loads, song_id_, token_);
    state.unlock();

    if (auto installed = install_voice_table(engine_, table); !installed) return core::fail(installed.error());
    engine_.events().transport(TransportState::Stopped);
    return LoadSongResult{.duration_sec = duration_sec, .extras = {}};
  }

  // Every failure of the load's stream, once: the stream thread reports
  // none of them for a load.
  void stream_failed(const core::Error& failure) override { engine_.emit_engine_error(failure); }
  OpenFailureReport open_failure_report() const override { return OpenFailureReport::ByRequester; }

  core::PrepareProgress progress() override {
    return [this](std::uint32_t loaded, std::uint32_t total) { engine_.emit_load_progress(song_id_, loaded, total); };
  }

  void stems_failed(const core::Error& failure) override { engine_.emit_engine_error(failure); }

  void rate_pass_failed(const core::Error& failure) override { engine_.emit_engine_error(failure); }
};

}  // namespace

void AudioEngine::emit_load_progress(std::string_view song_id, std::uint32_t loaded, std::uint32_t total) {
  events_->load_progress(LoadProgressEvent{std::string(song_id), loaded, total});
}

core::Result<LoadSongResult> AudioEngine::load_song(std::string song_id, std::uint64_t generation,
                                                    std::span<const StemLoadConfig> stems) {
  return SongLoad(*this, std::move(song_id), generation, stems).run();
}

}  // namespace mirelon::engine
