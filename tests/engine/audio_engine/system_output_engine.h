#pragma once
// The engine as the program makes it, on the system's output host
// (open_output_host), for the tests against a real sound server: its events
// reach `recording` as the page's JSON, and it has no data folder. Made
// after the sound server fixture `ServerTest` has set up (the host opens
// where libpulse then finds the server), and shut down, its threads ended,
// before that fixture tears down.

#include <gtest/gtest.h>

#include <memory>

#include "commands/records/shell_engine_events.h"
#include "core/base/result.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/output/open_host.h"
#include "shell/headless/recording.h"
#include "shell/headless/recording_app.h"
#include "tests/engine/support/engine_harness.h"
#include "tests/support/sync_helpers.h"

namespace mirelon::test {

template <class ServerTest>
class SystemOutputEngineTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
    auto app = std::make_shared<shell::headless::RecordingApp>(recording, core::fail("no data folder in this test"));
    auto created = engine::AudioEngine::create({.events = std::make_shared<commands::ShellEngineEvents>(app),
                                                .data_folder = app->data_folder(),
                                                .host = engine::output::open_output_host(),
                                                .clock = nullptr});
    ASSERT_TRUE(created.ok()) << created.error().text;
    engine = std::move(created).value();
  }

  void TearDown() override {
    if (engine != nullptr) {
      const std::weak_ptr<engine::AudioEngine> released = engine;
      engine->shutdown();
      engine.reset();
      EXPECT_TRUE(eventually([&] { return released.expired(); }));
      EXPECT_TRUE(eventually([] { return engine_thread_names().empty(); }));
    }
    ServerTest::TearDown();
  }

  std::shared_ptr<shell::headless::Recording> recording = std::make_shared<shell::headless::Recording>();
  std::shared_ptr<engine::AudioEngine> engine;
};

}  // namespace mirelon::test
