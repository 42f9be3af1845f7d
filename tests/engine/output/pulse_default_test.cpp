// The system's default output of the pulse host, on a sound server of the
// test's own (private_server_test.h): the tests change the server's default
// sink, which on the shared server would move other tests' streams. Skipped
// with the reason when no daemon can be started.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/output/pulse_connection.h"
#include "engine/output/pulse_host.h"
#include "engine/output/pulse_stream.h"
#include "tests/engine/output/find_device.h"
#include "tests/engine/output/private_server_test.h"
#include "tests/engine/output/pulse_server.h"
#include "tests/engine/output/stream_log.h"

namespace mirelon::engine::output {
namespace {

using test::StreamLog;

class PulseDefaultTest : public test::PrivateTwoSinksTest {
 protected:
  void SetUp() override {
    PrivateTwoSinksTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto opened = open_pulse_host(kPulseTimeout);
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    host = std::move(opened).value();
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

  std::unique_ptr<Host> host;
};

TEST_F(PulseDefaultTest, TheSystemsDefaultFollowsTheServerAndANamedSinkStays) {
  auto system = host->system_default_device();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(*system->id(), "pulse:" + first);
  auto named = test::find_device(*host, "pulse:" + first);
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
