#pragma once
// Meters: native_start_meters, native_stop_meters, native_output_meters.

#include "engine/audio_engine/audio_engine.h"
#include "shell/api/answer.h"
#include "shell/api/channel.h"

namespace mirelon::commands {

// Main thread. Meter frames go to `on_meters` from now on; null.
shell::Answer native_start_meters(engine::AudioEngine& engine, shell::IpcChannel on_meters);

// Main thread. No more meter frames; null.
shell::Answer native_stop_meters(engine::AudioEngine& engine);

// Main thread; takes no lock. Each output channel's peak since the previous
// call (at most 64, in channel order, each reset as it is taken) as a list
// of numbers; an empty list while no stream is active, the peaks left as
// they are.
shell::Answer native_output_meters(engine::AudioEngine& engine);

}  // namespace mirelon::commands
