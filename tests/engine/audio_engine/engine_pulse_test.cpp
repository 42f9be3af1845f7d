// The engine against a real sound server: .ci/run starts PulseAudio with the
// sinks virt1 and virt2, and each test adds a null sink of its own. Without a
// server every test here is skipped with the reason. The null sinks keep an
// irregular pace on a loaded machine: the tests check behaviour, never speed,
// and every wait is bounded.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "commands/records/shell_engine_events.h"
#include "engine/audio_engine/audio_engine.h"
#include "tests/engine/audio_engine/system_output_engine.h"
#include "tests/engine/output/null_sink_test.h"
#include "tests/engine/support/engine_harness.h"
#include "tests/support/sync_helpers.h"

namespace mirelon::engine {
namespace {

using namespace std::chrono_literals;

class EnginePulseTest : public test::SystemOutputEngineTest<test::NullSinkTest> {
 protected:
  std::string default_sink() {
    auto name = server_->default_sink();
    EXPECT_TRUE(name.ok());
    return name.ok() ? name.value() : std::string{};
  }
};

TEST_F(EnginePulseTest, ListsTheSinks) {
  auto listed = engine->list_output_devices();
  ASSERT_TRUE(listed.ok()) << listed.error().text;
  const auto find = [&](const std::string& id) {
    return std::ranges::find(listed.value(), id, &engine::OutputDeviceInfo::id);
  };
  const auto own = find("pulse:" + sink_);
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
  if (default_sink().empty() || default_sink() == sink_) GTEST_SKIP() << "needs another sink as the default";
  auto selected = engine->select_output_device("pulse:" + sink_);
  ASSERT_TRUE(selected.ok()) << selected.error().text;
  EXPECT_EQ(selected->device.id, "pulse:" + sink_);
  EXPECT_FALSE(selected->device.is_default);
  EXPECT_EQ(selected->channels, 2u);

  // The mixer renders: a song's position moves on.
  test::install_song(*engine, test::constant_source(48000 * 60, 0.01f));
  ASSERT_TRUE(test::eventually([&] { return engine->status().position() > 0; }));

  // Past the grace after the open, the sink goes away.
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(server_->unload_module(*module_).ok());
  module_.reset();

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
