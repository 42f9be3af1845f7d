// AudioEngine::prefetch_song: what a prefetch adds to the path it shares
// with a load (song_loading.h): a song prepared ahead of its load and kept
// in a slot, never installed, never reported to the page, standing aside
// for the active song and for a load of the same song.
#include <utility>

#include <fmt/format.h>

#include "core/base/diagnostics.h"
#include "core/base/text.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/songs/song_loading.h"
#include "engine/songs/song_slots.h"

namespace mirelon::engine {
namespace {

class SongPrefetch final : public SongPreparation<PrefetchResult> {
 public:
  SongPrefetch(AudioEngine& engine, std::string song_id, std::uint64_t generation,
               std::span<const StemLoadConfig> stems)
      : SongPreparation(engine, &EngineState::prefetches, std::move(song_id), generation, stems) {}

 private:
  std::string_view no_stems_text() const override { return "no stems to prefetch"; }

  // Refused up to the song's cancellation mark, which stays (only a load
  // clears it); a prefetch never looks at the song's load generations.
  // Replaces the song's prefetch in flight.
  core::Status register_request(EngineState& state) override {
    if (const auto mark = state.cancelled_generation.find(song_id_);
        mark != state.cancelled_generation.end() && generation_ <= mark->second) {
      return core::fail(core::cancelled_error());
    }
    LoadInFlight& entry = state.prefetches[song_id_];
    if (entry.token) entry.token->cancel();  // the prefetch this one replaces
    entry = LoadInFlight{.token = token_, .generation = generation_};
    return {};
  }

  bool still_current(const EngineState& state) const override {
    return is_registered(state.prefetches, song_id_, token_) && !token_->cancelled();
  }

  // A load of the song prepares it itself; a kept slot with the same stems
  // at the playing rate is ready; the playing song is never replaced behind
  // the mixer's back.
  std::optional<core::Result<PrefetchResult>> without_preparing(EngineLock& state, std::uint32_t rate) override {
    if (state->loads.contains(song_id_)) return PrefetchResult{.complete = false};
    if (const SongSlot* kept = find_song_slot(state->slots, song_id_)) {
      if (kept->sample_rate == rate && matches_stems(*kept, stems_)) {
        touch_song_slot(state->slots, song_id_);
        return PrefetchResult{.complete = true};
      }
      if (state->active_song == song_id_) return PrefetchResult{.complete = false};
    }
    return std::nullopt;
  }

  // Kept beside the active song; refused, and dropped after the lock, while
  // the song is active or a load of it runs.
  core::Result<PrefetchResult> store(EngineLock state, SongSlot slot) override {
    remove_in_flight(state->prefetches, song_id_, token_);
    PrefetchedStore stored = store_prefetched_slot(*state, std::move(slot));
    state.release_after_unlock(std::move(stored.released));
    return PrefetchResult{.complete = stored.stored};
  }

  void stems_failed(const core::Error& failure) override {
    core::diagnostic(fmt::format("[native-audio] prefetch {} stem {}: {}", core::escape_for_log(song_id_),
                                 core::escape_for_log(failure.stem_id.value_or("")),
                                 core::escape_for_log(failure.text)));
  }
};

}  // namespace

core::Result<PrefetchResult> AudioEngine::prefetch_song(std::string song_id, std::uint64_t generation,
                                                        std::span<const StemLoadConfig> stems) {
  return SongPrefetch(*this, std::move(song_id), generation, stems).run();
}

}  // namespace mirelon::engine
