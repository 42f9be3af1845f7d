// AudioEngine::prefetch_song: a song prepared ahead of its load and kept in
// a slot, never installed, never reported to the page.
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/base/diagnostics.h"
#include "core/base/text.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/songs/song_loading.h"
#include "engine/songs/song_slots.h"

namespace mirelon::engine {

core::Result<PrefetchResult> AudioEngine::prefetch_song(std::string song_id, std::uint64_t generation,
                                                        std::span<const StemLoadConfig> stems) {
  if (stems.empty()) return core::fail("no stems to prefetch");
  if (stems.size() > kMaxSongStems) return core::fail(too_many_stems_text(stems.size()));

  const auto token = std::make_shared<CancelToken>();
  {
    EngineLock state = lock_state();
    // Only a load removes the mark; a prefetch never looks at the song's
    // latest load generation.
    if (const auto mark = state->cancelled_generation.find(song_id);
        mark != state->cancelled_generation.end() && generation <= mark->second) {
      return core::fail(core::cancelled_error());
    }
    LoadInFlight& entry = state->prefetches[song_id];
    if (entry.token) entry.token->cancel();  // the prefetch this one replaces
    entry = LoadInFlight{.token = token, .generation = generation};
  }
  const InFlightEntry own_entry(*this, &EngineState::prefetches, song_id, token);

  auto stream = request_stream(DeviceChoice::Stored{});
  if (!stream) return core::fail(std::move(stream).error());

  PreparedRate prepared{.rate = stream->sample_rate};
  std::vector<core::StemJob> jobs;
  {
    EngineLock state = lock_state();
    if (!is_registered(state->prefetches, song_id, token) || token->cancelled()) {
      return core::fail(core::cancelled_error());
    }
    // A load of the song prepares it itself; the prefetch stands aside.
    if (state->loads.contains(song_id)) return PrefetchResult{.complete = false};
    if (const SongSlot* kept = find_song_slot(state->slots, song_id)) {
      if (kept->sample_rate == prepared.rate && matches_stems(*kept, stems)) {
        touch_song_slot(state->slots, song_id);
        return PrefetchResult{.complete = true};
      }
      // The playing song is never replaced behind the mixer's back.
      if (state->active_song == song_id) return PrefetchResult{.complete = false};
    }
    jobs = build_stem_jobs(*state, stems);
  }

  auto outcomes = preparer().prepare_stems(jobs, prepared.rate, *token, {}, stem_cache().get());
  jobs.clear();
  if (!outcomes) {
    const core::Error& failure = outcomes.error();
    if (failure.code == core::ErrorCode::Cancelled) return core::fail(core::cancelled_error());
    const std::string stem_id = failure.stem_id.value_or("");
    core::diagnostic(fmt::format("[native-audio] prefetch {} stem {}: {}", core::escape_for_log(song_id),
                                 core::escape_for_log(stem_id), core::escape_for_log(failure.text)));
    return core::fail(fmt::format("stem {}: {}", stem_id, failure.text));
  }
  // As for a load: the stream's rate is read under the lock that stores the
  // slot, and each change costs one more pass within kMaxRatePasses.
  for (;;) {
    EngineLock state = lock_state();
    if (!is_registered(state->prefetches, song_id, token) || token->cancelled()) {
      return core::fail(core::cancelled_error());
    }
    if (needs_rate_pass(*this, prepared)) {
      state.unlock();
      if (auto again = prepare_at_stream_rate(*this, *outcomes, prepared); !again) return core::fail(again.error());
      continue;
    }
    auto built = build_song_slot(song_id, stems, *outcomes, prepared.rate);
    if (!built) return core::fail(std::move(built).error());
    remove_in_flight(state->prefetches, song_id, token);
    return PrefetchResult{.complete = store_prefetched_slot(*state, std::move(built).value())};
  }
}

}  // namespace mirelon::engine
