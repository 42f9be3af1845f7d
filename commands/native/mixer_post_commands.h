#pragma once
// The commands that post one mixer command themselves, without an engine
// operation and without the engine lock: native_seek, native_schedule_jump,
// native_set_fade, native_cancel_cues. Seconds become frames at the output
// rate the mixer status holds at that moment (0 frames while no stream has
// been opened). A command the engine drops (no active stream, or a queue
// that stayed full) is no failure: only native_schedule_jump tells.

#include "engine/audio_engine/audio_engine.h"
#include "shell/api/answer.h"

namespace mirelon::commands {

// Main thread; may wait up to about 500 ms on a full mixer queue. Posts a
// seek to `seconds` (negative: 0), then emits "native-audio:position" with
// those seconds and the status's playing flag and jump counter; null.
shell::Answer native_seek(engine::AudioEngine& engine, double seconds);

// Main thread; may wait as native_seek. Posts a jump at `at_sec` to
// `to_sec`, in any order; answers whether it was queued.
shell::Answer native_schedule_jump(engine::AudioEngine& engine, double at_sec, double to_sec);

// Main thread; may wait as native_seek. Fades the song to 0.001 (`faded`)
// or back to 1 over `duration_sec`; null.
shell::Answer native_set_fade(engine::AudioEngine& engine, bool faded, double duration_sec);

// Main thread; may wait as native_seek. Drops every scheduled cue (the
// engine's loaded clips stay); null.
shell::Answer native_cancel_cues(engine::AudioEngine& engine);

}  // namespace mirelon::commands
