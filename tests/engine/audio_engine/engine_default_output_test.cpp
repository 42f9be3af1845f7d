// The engine on the system's default output, on a sound server of the test's
// own (tests/engine/output/private_pulse_server.h): the tests change the
// server's default sink, which on the shared server would move other tests'
// streams. Skipped with the reason when no daemon can be started. Every wait
// is bounded; the tests check behaviour, never speed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/records/shell_engine_events.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/output/open_host.h"
#include "shell/headless/recording.h"
#include "shell/headless/recording_app.h"
#include "tests/engine/output/private_pulse_server.h"
#include "tests/engine/output/pulse_server.h"
#include "tests/engine/support/engine_harness.h"

// A namespace of its own: the build joins this file with the other tests.
namespace mirelon::engine::default_output {
namespace {

using namespace std::chrono_literals;
using shell::headless::kWaitLimit;
using shell::headless::Recording;

// Real time: polls `holds` until it is true or the bound has passed.
template <class Holds>
bool eventually(Holds holds) {
  const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class EngineDefaultOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    daemon = test::PrivatePulseServer::start(why);
    if (!daemon) GTEST_SKIP() << "no sound server of the test's own: " << why;
    reach.emplace(daemon->address());
    server = test::TestPulseServer::connect(why);
    ASSERT_NE(server, nullptr) << why;
    for (std::string* name : {&first, &second}) {
      // Without rewinds an idle null sink renders ahead 50 ms, not 2 s.
      ASSERT_TRUE(server->load_null_sink(*name, "norewinds=1").ok());
    }
    ASSERT_TRUE(server->set_default_sink(first).ok());
    auto app = std::make_shared<shell::headless::RecordingApp>(recording, core::fail("no data folder in this test"));
    auto created = AudioEngine::create({.events = std::make_shared<commands::ShellEngineEvents>(app),
                                        .data_folder = app->data_folder(),
                                        .host = output::open_output_host(),
                                        .clock = nullptr});
    ASSERT_TRUE(created.ok()) << created.error().text;
    engine = std::move(created).value();
  }

  void TearDown() override {
    if (engine == nullptr) return;
    std::weak_ptr<AudioEngine> released = engine;
    engine->shutdown();
    engine.reset();
    EXPECT_TRUE(eventually([&] { return released.expired(); }));
  }

  std::vector<std::string> playing_sinks() {
    auto sinks = server->playing_sinks();
    EXPECT_TRUE(sinks.ok()) << sinks.error().text;
    return sinks.ok() ? sinks.value() : std::vector<std::string>{};
  }

  // Whether the song's position moves on by `frames` from where it is now.
  bool plays_on(std::uint64_t frames) {
    const std::uint64_t from = engine->status().position();
    return eventually([&] { return engine->status().position() >= from + frames; });
  }

  std::unique_ptr<test::PrivatePulseServer> daemon;
  std::optional<test::PulseServerOverride> reach;
  std::unique_ptr<test::TestPulseServer> server;
  std::string first;
  std::string second;
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  std::shared_ptr<AudioEngine> engine;
};

TEST_F(EngineDefaultOutputTest, OnTheSystemsDefaultTheSongMovesWithTheServersDefault) {
  auto opened = engine->request_stream(DeviceChoice::Stored{});
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  EXPECT_EQ(opened->device.id, "pulse:" + first);
  EXPECT_TRUE(opened->device.is_default);
  test::install_song(*engine, test::constant_source(48000 * 60, 0.01f));
  ASSERT_TRUE(plays_on(4800));
  EXPECT_EQ(playing_sinks(), (std::vector<std::string>{first}));

  ASSERT_TRUE(server->set_default_sink(second).ok());
  EXPECT_EQ(playing_sinks(), (std::vector<std::string>{second}));
  // The song goes on there, in the same stream: nothing was lost.
  ASSERT_TRUE(plays_on(4800));
  EXPECT_EQ(engine->request_stream(DeviceChoice::Stored{}).value(), opened.value());
  EXPECT_TRUE(recording->events(commands::kErrorEvent).empty());
  EXPECT_EQ(playing_sinks(), (std::vector<std::string>{second}));
}

TEST_F(EngineDefaultOutputTest, OnAPickedDeviceTheSongStaysWhenTheServersDefaultChanges) {
  auto selected = engine->select_output_device("pulse:" + first);
  ASSERT_TRUE(selected.ok()) << selected.error().text;
  test::install_song(*engine, test::constant_source(48000 * 60, 0.01f));
  ASSERT_TRUE(plays_on(4800));

  ASSERT_TRUE(server->set_default_sink(second).ok());
  EXPECT_EQ(playing_sinks(), (std::vector<std::string>{first}));
  ASSERT_TRUE(plays_on(4800));
  EXPECT_TRUE(recording->events(commands::kErrorEvent).empty());
}

}  // namespace
}  // namespace mirelon::engine::default_output
