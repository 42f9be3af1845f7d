#pragma once
// The engine as the program makes it, on the system's output host
// (open_output_host), for the tests against a real sound server: its events
// reach a recording as the page's JSON, and it has no data folder.

#include <memory>

#include "commands/records/shell_engine_events.h"
#include "core/base/result.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/output/open_host.h"
#include "shell/headless/recording.h"
#include "shell/headless/recording_app.h"
#include "tests/support/sync_helpers.h"

namespace mirelon::test {

// Test thread. The host is opened now: point libpulse at the server first.
inline core::Result<std::shared_ptr<engine::AudioEngine>> engine_on_system_output(
    const std::shared_ptr<shell::headless::Recording>& recording) {
  auto app = std::make_shared<shell::headless::RecordingApp>(recording, core::fail("no data folder in this test"));
  return engine::AudioEngine::create({.events = std::make_shared<commands::ShellEngineEvents>(app),
                                      .data_folder = app->data_folder(),
                                      .host = engine::output::open_output_host(),
                                      .clock = nullptr});
}

// Test thread. Shuts the engine down and drops the test's reference; true
// once the engine is freed (its threads have let it go), false after the
// tests' wait limit.
inline bool shut_down_engine(std::shared_ptr<engine::AudioEngine>& engine) {
  const std::weak_ptr<engine::AudioEngine> released = engine;
  engine->shutdown();
  engine.reset();
  return eventually([&] { return released.expired(); });
}

}  // namespace mirelon::test
