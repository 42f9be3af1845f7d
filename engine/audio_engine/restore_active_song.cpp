#include "engine/audio_engine/audio_engine.h"

namespace mirelon::engine {

// SEAM for the song part (re-preparation and reinstallation): every new
// stream starts with a fresh mixer that holds no song. Here the active
// song comes back: when `slot.sample_rate` equals `info.sample_rate`, build
// its voice table under the lock, release it and reinstall_song() at
// `position_sec`, playing if `was_playing`; otherwise release the lock and
// start kReprepareThreadName with `stream_generation`, the new rate and the
// position. Until that part replaces this body, the song stays out of the
// new mixer until the front end loads it again.
void AudioEngine::restore_active_song(EngineLock state, const SongSlot& /*slot*/,
                                      const StreamInfo& /*info*/, double /*position_sec*/,
                                      bool /*was_playing*/, std::uint64_t /*stream_generation*/) {
  state.unlock();
}

}  // namespace mirelon::engine
