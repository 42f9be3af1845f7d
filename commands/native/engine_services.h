#pragma once
// What an AudioEngine takes from the shell it runs in: its events written as
// the page's JSON and emitted through the application handle, and that
// handle's per-user data folder. For the program and everything that runs
// the engine under a real or headless shell.

#include <memory>

#include "engine/audio_engine/audio_engine.h"
#include "engine/output/output.h"
#include "shell/api/app_handle.h"

namespace mirelon::commands {

// Any thread. The clock is the system's and the preparation the audio
// core's unless the caller sets them afterwards.
engine::EngineServices shell_engine_services(const std::shared_ptr<shell::AppHandle>& app,
                                             std::unique_ptr<engine::output::Host> host);

}  // namespace mirelon::commands
