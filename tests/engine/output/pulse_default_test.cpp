// The system's default output of the pulse host, on a sound server of the
// test's own (private_pulse_server.h): the tests change the server's default
// sink, which on the shared server would move other tests' streams. Skipped
// with the reason when no daemon can be started.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/output/pulse_connection.h"
#include "engine/output/pulse_host.h"
#include "engine/output/pulse_stream.h"
#include "tests/engine/output/private_pulse_server.h"
#include "tests/engine/output/pulse_server.h"
#include "tests/engine/output/stream_log.h"

namespace mirelon::engine::output {
namespace {

using test::StreamLog;

class PulseDefaultTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    daemon = test::PrivatePulseServer::start(why);
    if (!daemon) GTEST_SKIP() << "no sound server of the test's own: " << why;
    reach.emplace(daemon->address());
    server = test::TestPulseServer::connect(why);
    ASSERT_NE(server, nullptr) << why;
    for (std::string* name : {&first, &second}) {
      // Without rewinds an idle null sink renders ahead 50 ms instead of 2 s,
      // so a new stream's first request comes at once.
      auto module = server->load_null_sink(*name, "norewinds=1");
      ASSERT_TRUE(module.ok()) << module.error().text;
      modules.push_back(*module);
    }
    ASSERT_TRUE(server->set_default_sink(first).ok());
    auto opened = open_pulse_host(kPulseTimeout);
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    host = std::move(opened).value();
  }

  std::unique_ptr<Device> sink_device(const std::string& name) {
    auto devices = host->devices();
    if (!devices.ok()) return nullptr;
    for (auto& device : *devices) {
      if (device->id().ok() && *device->id() == "pulse:" + name) return std::move(device);
    }
    return nullptr;
  }

  // Built on `device` and started, after its first data callback; null
  // (with the failure reported) when any step fails.
  std::unique_ptr<Stream> play(Device& device, StreamLog& log) {
    auto config = device.default_config();
    EXPECT_TRUE(config.ok());
    if (!config.ok()) return nullptr;
    log.expected_channels = config->channels;
    auto built = device.build_stream({config->channels, config->sample_rate_hz}, log.data(), log.error());
    EXPECT_TRUE(built.ok()) << built.error().text;
    if (!built.ok()) return nullptr;
    EXPECT_TRUE((*built)->start().ok());
    const bool rendered = log.wait_for_data(1);
    EXPECT_TRUE(rendered) << "the data callback never ran";
    return rendered ? std::move(built).value() : nullptr;
  }

  std::vector<std::string> playing_sinks() {
    auto sinks = server->playing_sinks();
    EXPECT_TRUE(sinks.ok()) << sinks.error().text;
    if (!sinks.ok()) return {};
    std::ranges::sort(*sinks);
    return std::move(sinks).value();
  }

  std::unique_ptr<test::PrivatePulseServer> daemon;
  std::optional<test::PulseServerOverride> reach;
  std::unique_ptr<test::TestPulseServer> server;
  std::string first;
  std::string second;
  std::vector<std::uint32_t> modules;
  std::unique_ptr<Host> host;
};

TEST_F(PulseDefaultTest, TheSystemsDefaultFollowsTheServerAndANamedSinkStays) {
  auto system = host->system_default_device();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(*system->id(), "pulse:" + first);
  auto named = sink_device(first);
  ASSERT_NE(named, nullptr);
  StreamLog following_log, named_log;
  const auto following = play(*system, following_log);
  const auto staying = play(*named, named_log);
  ASSERT_NE(following, nullptr);
  ASSERT_NE(staying, nullptr);
  EXPECT_EQ(playing_sinks(), (std::vector<std::string>{first, first}));

  // The server moves the stream that names no sink, and only that one.
  ASSERT_TRUE(server->set_default_sink(second).ok());
  EXPECT_EQ(playing_sinks(), (std::vector<std::string>{first, second}));

  // The named sink goes away: its stream is lost, the other plays on.
  ASSERT_TRUE(server->unload_module(modules.front()).ok());
  ASSERT_TRUE(named_log.wait_for_error());
  EXPECT_EQ(playing_sinks(), (std::vector<std::string>{second}));
  int calls = 0;
  {
    std::lock_guard lock(following_log.mutex);
    calls = following_log.data_calls;
    EXPECT_TRUE(following_log.errors.empty());
  }
  ASSERT_TRUE(following_log.wait_for_data(calls + 3));
  std::lock_guard lock(following_log.mutex);
  EXPECT_TRUE(following_log.errors.empty());
  EXPECT_TRUE(following_log.whole_frames);
}

TEST_F(PulseDefaultTest, TheSystemsDefaultStartsOnPulseSinkWhenItIsSet) {
  {
    const test::EnvironmentOverride chosen(kPulseSinkVariable, second);
    auto system = host->system_default_device();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(*system->id(), "pulse:" + second);
    StreamLog log;
    const auto stream = play(*system, log);
    ASSERT_NE(stream, nullptr);
    // There, although the server's default is the other sink.
    EXPECT_EQ(playing_sinks(), (std::vector<std::string>{second}));
  }

  // A PULSE_SINK that names no sink: the stream cannot start, and says why.
  const test::EnvironmentOverride nowhere(kPulseSinkVariable, "no_such_sink");
  auto system = host->system_default_device();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(*system->id(), "pulse:" + first);
  StreamLog log;
  auto built = system->build_stream({2, 48000}, log.data(), log.error());
  ASSERT_FALSE(built.ok());
  EXPECT_NE(built.error().text.find("PULSE_SINK's sink no_such_sink"), std::string::npos) << built.error().text;
}

}  // namespace
}  // namespace mirelon::engine::output
