#pragma once
// Re-preparation after the output rate changed: every kept slot prepared
// again from the compressed bytes it keeps, the active song's first, and the
// active song put back into the mixer where it was.

#include <cstdint>
#include <memory>

#include "engine/audio_engine/audio_engine.h"

namespace mirelon::engine {

// The body of a native-audio-reprepare thread, started by the open of the
// stream numbered `stream_generation`, now playing at `rate`; `position_sec`
// is where the song was when the stream was replaced. Blocks while stems
// are prepared one after the other; ends early, touching nothing more, once
// a newer stream has opened. A slot whose stem no longer prepares is
// dropped with a "decode-failed" event (and stops being the active song).
void reprepare_slots(const std::shared_ptr<AudioEngine>& engine, std::uint64_t stream_generation,
                     std::uint32_t rate, double position_sec);

// Any thread, never with the engine lock held; never blocks for long.
// Starts reprepare_slots on a detached thread named native-audio-reprepare
// holding its own reference to the engine; a thread that cannot be started
// is reported and otherwise ignored.
void start_reprepare_thread(std::shared_ptr<AudioEngine> engine, std::uint64_t stream_generation,
                            std::uint32_t rate, double position_sec);

}  // namespace mirelon::engine
