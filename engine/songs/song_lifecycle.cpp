// The operations that end or tidy up songs, and the waveform of a kept
// song. Each takes the engine lock once and posts after releasing it.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/waveform/song_mipmap.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/songs/song_slots.h"

namespace mirelon::engine {
namespace {

void cancel_song(TextMap<LoadInFlight>& in_flight, std::string_view song_id) {
  // Only the token is cancelled; the entry stays in the map.
  if (const auto found = in_flight.find(song_id); found != in_flight.end()) found->second.token->cancel();
}

// Engine lock held. Clears the active song and the wish to play; true when
// there was one, whose table the caller then unloads.
bool drop_active_song(EngineState& state) {
  if (!state.active_song) return false;
  state.active_song.reset();
  // Clearing playing together with the song means the next installed song does not inherit the
  // wish to play.
  state.playing = false;
  return true;
}

}  // namespace

void AudioEngine::evict_song(std::string_view song_id) {
  EngineLock state = lock_state();
  // The removed slots' audio is freed only after the lock is released.
  state.release_after_unlock(remove_song_slots(state->slots, song_id));
  // The entries stay: each load or prefetch removes its own as it ends.
  cancel_song(state->loads, song_id);
  cancel_song(state->prefetches, song_id);
  // The && short-circuits, so the active song is dropped only when it is this one.
  const bool unload = state->active_song == song_id && drop_active_song(*state);
  state.unlock();
  // The unload command and the Stopped event are sent only after the lock is released.
  if (unload) {
    (void)send_command(core::MixerCommand::UnloadSong{});
    events().transport(TransportState::Stopped);
  }
}

void AudioEngine::cancel_load(std::string_view song_id, std::uint64_t generation) {
  EngineLock state = lock_state();
  for (TextMap<LoadInFlight>* in_flight : {&state->loads, &state->prefetches}) {
    const auto found = in_flight->find(song_id);
    // Only requests whose generation is at or below the given one are cancelled.
    if (found != in_flight->end() && found->second.generation <= generation) found->second.token->cancel();
  }
  auto [mark, first] = state->cancelled_generation.try_emplace(std::string(song_id), generation);
  // The mark only rises. With a mark of 5, cancelling generation 3 keeps 5 and cancelling
  // generation 7 sets 7. After that, a prefetch with generation 6 is refused by its
  // register_request.
  if (!first) mark->second = std::max(mark->second, generation);
}

void AudioEngine::prepare_for_new_song(std::string_view song_id) {
  EngineLock state = lock_state();
  // Every slot of another song is taken out of the list; this song's slots stay.
  state.release_after_unlock(keep_song_slots(state->slots, song_id));
  for (TextMap<LoadInFlight>* in_flight : {&state->loads, &state->prefetches}) {
    for (auto& [id, entry] : *in_flight) {
      // Requests for the new song itself keep running.
      if (id != song_id) entry.token->cancel();
    }
  }
  const bool unload = state->active_song && *state->active_song != song_id && drop_active_song(*state);
  state.unlock();
  if (unload) {
    (void)send_command(core::MixerCommand::UnloadSong{});
    events().transport(TransportState::Stopped);
  }
}

void AudioEngine::dispose_all() {
  EngineLock state = lock_state();
  for (TextMap<LoadInFlight>* in_flight : {&state->loads, &state->prefetches}) {
    for (auto& [id, entry] : *in_flight) entry.token->cancel();
    // Entries are cleared after being cancelled. The later removal that each request makes of its
    // own entry then finds nothing to remove.
    in_flight->clear();
  }
  state.release_after_unlock(std::exchange(state->slots, {}));
  state.release_after_unlock(std::exchange(state->pushed_stems, {}));
  drop_active_song(*state);
  state->latest_generation.clear();
  state->cancelled_generation.clear();
  state->crossfade_deadline.reset();
  // The crossfade token is read under the lock so that EndCrossfade names the crossfade current at
  // disposal.
  const std::uint64_t crossfade_token = state->crossfade_token;
  state.unlock();
  (void)send_command(core::MixerCommand::UnloadSong{});
  (void)send_command(core::MixerCommand::EndCrossfade{crossfade_token});
  events().transport(TransportState::Stopped);
}

core::Result<std::vector<std::uint8_t>> AudioEngine::get_mipmap(std::string_view song_id) {
  std::vector<core::Ref<core::PcmSource>> sources;
  {
    EngineLock state = lock_state();
    const SongSlot* slot = find_song_slot(state->slots, song_id);
    if (slot == nullptr) return core::fail(fmt::format("no slot for song {}", song_id));
    sources.reserve(slot->stems.size());
    // Only PCM references are copied, so the mipmap is built without the lock.
    for (const StemRecord& stem : slot->stems) sources.push_back(stem.pcm);
  }
  auto mipmap = core::song_mipmap(sources);
  if (!mipmap) return core::fail(std::move(mipmap).error());
  // A successful result can still hold no mipmap, which happens when no stem has frames.
  if (!mipmap->has_value()) return core::fail("song has no decoded frames");
  return (*mipmap)->to_bytes();
}

}  // namespace mirelon::engine
