#pragma once
// native_push_stem_bytes: the compressed file of a stem, pushed by the page
// ahead of a load as a raw body, under its stable key (header x-stable-key,
// percent-decoded; any text, even empty, is a key).

#include "commands/dispatch/raw_arguments.h"
#include "engine/audio_engine/audio_engine.h"
#include "shell/api/answer.h"

namespace mirelon::commands {

// Main thread; takes the engine lock briefly. The body's bytes move to the
// engine's pushed-stem queue without a copy; null.
shell::Answer native_push_stem_bytes(engine::AudioEngine& engine, PercentDecodedHeader stable_key,
                                     RawBody body);

}  // namespace mirelon::commands
