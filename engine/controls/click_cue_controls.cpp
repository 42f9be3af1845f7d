// The click and the cue channel of the active song: stored in its slot,
// then posted. Building the click track happens under the lock, like every
// record derived from the engine state.

#include <new>
#include <optional>

#include <fmt/format.h>

#include "core/base/diagnostics.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/controls/click_cue_settings.h"
#include "engine/songs/song_slots.h"

namespace mirelon::engine {

void AudioEngine::set_click(const std::optional<ClickConfig>& click) {
  std::optional<core::Result<core::MixerCommand>> command;
  {
    EngineLock state = lock_state();
    // Without an active song the configuration is dropped.
    SongSlot* slot = active_song_slot(*state);
    if (slot == nullptr) return;
    // The click track this one replaces goes after the lock.
    if (slot->click) state.release_after_unlock(slot->click->track);
    command = apply_click(*slot, click);
  }
  if (!command->ok()) {
    core::diagnostic(fmt::format("[native-audio] click not set: {}", command->error().text));
    return;
  }
  send_command(command->value());
}

void AudioEngine::set_cue_channel(const std::optional<CueChannelConfig>& mix) {
  std::optional<core::MixerCommand> command;
  try {
    EngineLock state = lock_state();
    SongSlot* slot = active_song_slot(*state);
    if (slot == nullptr) return;
    command = apply_cue_channel(*slot, mix);
  } catch (const std::bad_alloc&) {
    core::diagnostic("[native-audio] cue channel not set: out of memory");
    return;
  }
  send_command(*command);
}

}  // namespace mirelon::engine
