/*
 * Records a newly opened stream in the engine state and, while the active song still has a slot,
 * hands the held lock to restore_active_song.
 */
#include <algorithm>

#include "engine/audio_engine/audio_engine.h"

namespace mirelon::engine {

void AudioEngine::on_stream_opened(const StreamInfo& info, double position_sec, bool was_playing) {
  EngineLock state = lock_state();
  state->current_device = info;
  const std::uint64_t stream_generation = ++state->stream_generation;
  if (!state->active_song) return;
  const auto slot = std::ranges::find(state->slots, *state->active_song, &SongSlot::song_id);
  if (slot == state->slots.end()) {
    // An active song whose slot has gone is forgotten rather than restored.
    state->active_song.reset();
    return;
  }
  restore_active_song(std::move(state), *slot, info, position_sec, was_playing, stream_generation);
}

}  // namespace mirelon::engine
