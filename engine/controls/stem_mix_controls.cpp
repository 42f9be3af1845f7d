// The stem mix controls: level, pan, mute, solo and outputs of one channel
// of the active song, stored in its slot and posted to the mixer.

#include <optional>

#include "engine/audio_engine/audio_engine.h"
#include "engine/controls/stem_mix.h"
#include "engine/songs/song_slots.h"

namespace mirelon::engine {
namespace {

// Stores the setting in the active song's slot and releases the lock; the
// command to post, if any.
std::optional<core::MixerCommand> store_setting(EngineLock state, std::string_view stem_id,
                                                const StemSetting& setting) {
  std::optional<core::MixerCommand> command;
  if (SongSlot* slot = active_song_slot(*state)) command = apply_stem_setting(*slot, stem_id, setting);
  state.unlock();
  return command;
}

}  // namespace

void AudioEngine::set_stem_volume(std::string_view stem_id, double db) {
  if (auto command = store_setting(lock_state(), stem_id, StemVolume{db})) send_command(*command);
}

void AudioEngine::set_stem_pan(std::string_view stem_id, double pan) {
  if (auto command = store_setting(lock_state(), stem_id, StemPan{pan})) send_command(*command);
}

void AudioEngine::set_stem_mute(std::string_view stem_id, bool muted) {
  if (auto command = store_setting(lock_state(), stem_id, StemMute{muted})) send_command(*command);
}

void AudioEngine::set_stem_solo(std::string_view stem_id, bool soloed) {
  if (auto command = store_setting(lock_state(), stem_id, StemSolo{soloed})) send_command(*command);
}

void AudioEngine::set_stem_outputs(std::string_view stem_id, std::uint16_t left, std::uint16_t right) {
  if (auto command = store_setting(lock_state(), stem_id, StemOutputs{left, right})) send_command(*command);
}

}  // namespace mirelon::engine
