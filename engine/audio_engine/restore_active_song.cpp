#include <vector>

#include "engine/audio_engine/audio_engine.h"
#include "engine/songs/reprepare.h"
#include "engine/songs/song_slots.h"

namespace mirelon::engine {

// Every new stream starts with a fresh mixer that holds no song: the active
// song comes back here. At the slot's own rate it is reinstalled at once
// where it was; at another rate its stems must be prepared again first, on
// a thread of their own, so the stream thread stays free for the next
// request.
void AudioEngine::restore_active_song(EngineLock state, const SongSlot& slot, const StreamInfo& info,
                                      double position_sec, bool was_playing, std::uint64_t stream_generation) {
  if (slot.sample_rate == info.sample_rate) {
    const std::vector<core::TrackSpec> table = track_list(slot);
    state.unlock();
    reinstall_song(table, position_sec, was_playing);
    return;
  }
  state.unlock();
  start_reprepare_thread(shared_from_this(), stream_generation, info.sample_rate, position_sec);
}

}  // namespace mirelon::engine
