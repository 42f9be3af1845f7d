#pragma once
// Click and cues: native_set_click, native_set_cue_channel,
// native_load_cue_clip (raw body), native_schedule_cue. Each calls the
// AudioEngine method of its name.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/dispatch/raw_arguments.h"
#include "commands/records/argument_records.h"
#include "engine/audio_engine/audio_engine.h"
#include "shell/api/answer.h"

namespace mirelon::commands {

// Main thread. AudioEngine::set_click; none removes the click. Null.
shell::Answer native_set_click(engine::AudioEngine& engine, std::optional<ClickConfig> click);
// Main thread. AudioEngine::set_cue_channel; none disables the cue channel. Null.
shell::Answer native_set_cue_channel(engine::AudioEngine& engine, std::optional<CueChannelConfig> mix);
// Main thread. A mono clip of 32-bit float samples (cue_clip_samples of the
// body) at `sample_rate` (0 is passed on), stored under `clip_id` with
// AudioEngine::load_cue_clip. Null.
shell::Answer native_load_cue_clip(engine::AudioEngine& engine, PercentDecodedHeader clip_id,
                                   PercentDecodedU32 sample_rate, RawBody body);
// Main thread. AudioEngine::schedule_cue; answers its boolean.
shell::Answer native_schedule_cue(engine::AudioEngine& engine, std::string clip_id, double at_sec);

// Any thread. The samples of a cue clip body: floor(size / 4) values, each
// from four bytes in little-endian order, taken as they are (NaN and
// infinities too); the last size mod 4 bytes are ignored. Allocates the
// list once, at its final length; throws std::bad_alloc when it cannot.
std::vector<float> cue_clip_samples(std::span<const std::uint8_t> body);

}  // namespace mirelon::commands
