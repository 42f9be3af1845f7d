#pragma once
// The mix of one stem: native_set_stem_volume, native_set_stem_pan,
// native_set_stem_mute, native_set_stem_solo, native_set_stem_outputs. Each
// calls the AudioEngine method of its name; what an unknown stem id does is
// the engine's business.

#include <cstdint>
#include <string>

#include "engine/audio_engine/audio_engine.h"
#include "shell/api/answer.h"

namespace mirelon::commands {

// Main thread. Each answers null.
shell::Answer native_set_stem_volume(engine::AudioEngine& engine, std::string stem_id, double db);
shell::Answer native_set_stem_pan(engine::AudioEngine& engine, std::string stem_id, double pan);
shell::Answer native_set_stem_mute(engine::AudioEngine& engine, std::string stem_id, bool muted);
shell::Answer native_set_stem_solo(engine::AudioEngine& engine, std::string stem_id, bool soloed);
shell::Answer native_set_stem_outputs(engine::AudioEngine& engine, std::string stem_id,
                                      std::uint16_t left, std::uint16_t right);

}  // namespace mirelon::commands
