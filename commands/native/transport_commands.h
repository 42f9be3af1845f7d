#pragma once
// Transport and master: native_play, native_pause, native_stop,
// native_set_master_volume, native_crossfade_out. Each calls the
// AudioEngine method of its name with the decoded arguments as they stand.

#include <optional>

#include "engine/audio_engine/audio_engine.h"
#include "shell/api/answer.h"

namespace mirelon::commands {

// Main thread. AudioEngine::play; a missing or null `pre_roll_sec` plays
// with a pre-roll of 0. Null.
shell::Answer native_play(engine::AudioEngine& engine, double offset_sec, double fade_in_sec,
                          std::optional<double> pre_roll_sec);
// Main thread. AudioEngine::pause; null.
shell::Answer native_pause(engine::AudioEngine& engine);
// Main thread. AudioEngine::stop; null.
shell::Answer native_stop(engine::AudioEngine& engine);
// Main thread. AudioEngine::set_master_volume; null.
shell::Answer native_set_master_volume(engine::AudioEngine& engine, double db);
// Main thread. AudioEngine::crossfade_out; null.
shell::Answer native_crossfade_out(engine::AudioEngine& engine, double duration_sec, bool fade);

}  // namespace mirelon::commands
