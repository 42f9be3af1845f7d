#pragma once
// Fixtures for the tests of the engine's controls: a mixer command as text
// (what a control posts, compared as a whole with readable failures), song
// slots of generated audio, and an active song installed in a running
// engine.

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/ref.h"
#include "core/mixer/mixer_command.h"
#include "core/mixer/pcm_source.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/state/engine_records.h"

namespace mirelon::test {

// "SetStemGain{voice=1, gain=0.5011872}": the kind and every field of its
// payload, floats in their shortest exact form. Owned objects show as what
// they hold: "track=<beats 3, voices 2>", "clip=<frames 480>", "none".
std::string command_text(const core::MixerCommand& command);

// `frames` frames of (left, right) at 48 kHz.
core::Ref<core::PcmSource> stereo_source(std::uint64_t frames, float left, float right);

// A slot of song `song_id` at 48 kHz with one stem per source, ids "s0",
// "s1", ... in order, each at 0 dB, centred, on outputs (0, 1).
engine::SongSlot song_slot(std::string song_id, std::vector<core::Ref<core::PcmSource>> sources);

// Stores `slot` as the active song's (after the slots already kept) and
// installs its voice table in the mixer; plays from frame 0 without a fade
// when `play`. The engine must have an active stream.
void install_active_song(engine::AudioEngine& engine, engine::SongSlot slot, bool play = true);

// Frame `frame` of channel `channel` of interleaved stereo output.
float sample(const std::vector<float>& interleaved, std::size_t frame, std::size_t channel);

}  // namespace mirelon::test
