// The engine against a real sound server: .ci/run starts PulseAudio with the
// sinks virt1 and virt2, and each test adds a null sink of its own. Without a
// server every test here is skipped with the reason. The null sinks keep an
// irregular pace on a loaded machine: the tests check behaviour, never speed,
// and every wait is bounded.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "commands/records/shell_engine_events.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/output/open_host.h"
#include "shell/headless/recording.h"
#include "shell/headless/recording_app.h"
#include "tests/engine/output/pulse_server.h"
#include "tests/engine/support/engine_harness.h"

namespace mirelon::engine {
namespace {

using namespace std::chrono_literals;
using shell::headless::kWaitLimit;
using shell::headless::Recording;
using shell::headless::RecordedEvent;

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

class EnginePulseTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server = test::TestPulseServer::connect(why);
    if (!server) GTEST_SKIP() << "no sound server reachable: " << why;
    auto module = server->load_null_sink(sink);
    ASSERT_TRUE(module.ok()) << module.error().text;
    sink_module = module.value();
    auto app = std::make_shared<shell::headless::RecordingApp>(recording, core::fail("no data folder in this test"));
    auto created = AudioEngine::create({.events = std::make_shared<commands::ShellEngineEvents>(app),
                                        .data_folder = app->data_folder(),
                                        .host = output::open_output_host(),
                                        .clock = nullptr});
    ASSERT_TRUE(created.ok()) << created.error().text;
    engine = std::move(created).value();
  }

  void TearDown() override {
    if (engine != nullptr) {
      std::weak_ptr<AudioEngine> released = engine;
      engine->shutdown();
      engine.reset();
      EXPECT_TRUE(eventually([&] { return released.expired(); }));
      EXPECT_TRUE(eventually([] { return test::engine_thread_names().empty(); }));
    }
    if (sink_module) (void)server->unload_module(*sink_module);
  }

  std::string default_sink() {
    auto name = server->default_sink();
    EXPECT_TRUE(name.ok());
    return name.ok() ? name.value() : std::string{};
  }

  std::unique_ptr<test::TestPulseServer> server;
  std::string sink;
  std::optional<std::uint32_t> sink_module;
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  std::shared_ptr<AudioEngine> engine;
};

TEST_F(EnginePulseTest, ListsTheSinks) {
  auto listed = engine->list_output_devices();
  ASSERT_TRUE(listed.ok()) << listed.error().text;
  const auto find = [&](const std::string& id) {
    return std::ranges::find(listed.value(), id, &engine::OutputDeviceInfo::id);
  };
  const auto own = find("pulse:" + sink);
  ASSERT_NE(own, listed->end());
  EXPECT_EQ(own->max_channels, 2u);
  EXPECT_GT(own->default_sample_rate, 0u);
  // The sinks CI's server starts with.
  if (std::getenv("CI") != nullptr) {
    EXPECT_NE(find("pulse:virt1"), listed->end());
    EXPECT_NE(find("pulse:virt2"), listed->end());
  }
  const auto defaults = std::ranges::count_if(listed.value(), &engine::OutputDeviceInfo::is_default);
  EXPECT_EQ(defaults, 1);
  EXPECT_TRUE(find("pulse:" + default_sink())->is_default);
}

TEST_F(EnginePulseTest, PlaysOnANamedSinkAndMovesToTheDefaultWhenItIsRemoved) {
  if (default_sink().empty() || default_sink() == sink) GTEST_SKIP() << "needs another sink as the default";
  auto selected = engine->select_output_device("pulse:" + sink);
  ASSERT_TRUE(selected.ok()) << selected.error().text;
  EXPECT_EQ(selected->device.id, "pulse:" + sink);
  EXPECT_FALSE(selected->device.is_default);
  EXPECT_EQ(selected->channels, 2u);

  // The mixer renders: a song's position moves on.
  test::install_song(*engine, test::constant_source(48000 * 60, 0.01f));
  ASSERT_TRUE(eventually([&] { return engine->status().position() > 0; }));

  // Past the grace after the open, the sink goes away.
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(server->unload_module(*sink_module).ok());
  sink_module.reset();

  ASSERT_TRUE(recording->wait_events(commands::kErrorEvent, 1));
  const auto errors = recording->events(commands::kErrorEvent);
  EXPECT_EQ(errors.front().payload.at("kind"), "device-lost");

  // A request after the loss finds the recovered stream on the default sink.
  auto recovered = engine->request_stream(DeviceChoice::Stored{});
  ASSERT_TRUE(recovered.ok()) << recovered.error().text;
  EXPECT_EQ(recovered->device.id, "pulse:" + default_sink());
  EXPECT_TRUE(recovered->device.is_default);
  EXPECT_EQ(engine->lock_state()->selected_device, std::nullopt);
  EXPECT_EQ(recording->events(commands::kErrorEvent).size(), 1u) << "the recovery itself succeeded";
  EXPECT_TRUE(engine->status().stream_active());
}

}  // namespace
}  // namespace mirelon::engine
