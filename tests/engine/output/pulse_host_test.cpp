// Against a real sound server: .ci/run starts PulseAudio with the sinks virt1
// and virt2. Without a server every test here is skipped with the reason.

#include "engine/output/pulse_host.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/output/device_id.h"
#include "core/base/diagnostics.h"
#include "engine/output/pulse_connection.h"
#include "engine/output/realtime_priority.h"
#include "tests/engine/output/find_device.h"
#include "tests/engine/output/pulse_server.h"
#include "tests/engine/output/stream_log.h"

namespace mirelon::engine::output {
namespace {

using test::find_device;
using test::StreamLog;

// Refuses every way to real-time scheduling, as a desktop without rtkit
// and without the right to raise its own threads does.
class RefusingRequests final : public RealtimeRequests {
 public:
  // Each refusal's text reappears in the one diagnostic that
  // PlaysAtNormalPriorityAfterOneDiagnosticWhenRealTimeIsRefused expects, in the order SCHED_FIFO,
  // rtkit, portal.
  core::Status set_fifo(const ThreadIdentity&, int) override { return core::fail("not permitted"); }
  core::Status ask_rtkit(const ThreadIdentity&, int) override { return core::fail("no rtkit"); }
  core::Status ask_portal(const ThreadIdentity&, int) override { return core::fail("no portal"); }
};

// Whether this process may put a thread under SCHED_FIFO itself.
bool may_raise_threads() {
  // Effective uid 0 answers true without reading the limit; otherwise the soft RLIMIT_RTPRIO must
  // be unlimited or at least kRenderThreadPriority, so a limit of 0 answers false, as does a
  // failing getrlimit.
  rlimit limit{};
  return ::geteuid() == 0 ||
         (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 &&
          (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= static_cast<rlim_t>(kRenderThreadPriority)));
}

// Each test gets its own connection for inspecting and changing the server and a fresh host under
// test; sink modules a test loads are kept in own_modules so TearDown removes them even after a
// failed assertion.
class PulseHostTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server = test::TestPulseServer::connect(why);
    // Skipping in SetUp means the test body never runs, so tests may use host without checking it.
    if (!server) GTEST_SKIP() << "no sound server reachable: " << why;
    auto opened = open_pulse_host(kPulseTimeout);
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    host = std::move(opened).value();
  }

  // A sink of this test's own, so that removing it disturbs nobody else.
  std::string load_own_sink() {
    std::string name;
    // Each call loads a fresh null sink whose name is unique to this process and call, so tests
    // running at the same time never share one.
    auto index = server->load_null_sink(name);
    EXPECT_TRUE(index.ok()) << index.error().text;
    // Recorded only on success, so unload_own_sink and TearDown never use an invalid index; on
    // failure the returned name is still set but no sink stands behind it.
    if (index.ok()) own_modules.push_back(*index);
    return name;
  }
  void unload_own_sink() {
    // Removes the most recently loaded own sink (last in, first out) and pops it so TearDown does
    // not unload it a second time.
    ASSERT_FALSE(own_modules.empty());
    ASSERT_TRUE(server->unload_module(own_modules.back()).ok());
    own_modules.pop_back();
  }
  // A started 2-channel 48 kHz stream of `on` on a sink of this test's own,
  // after its first data callback; null (with the failure reported) when
  // any step fails.
  std::unique_ptr<Stream> start_on_own_sink(Host& on, StreamLog& log) {
    const std::string sink = load_own_sink();
    auto device = find_device(on, "pulse:" + sink);
    EXPECT_NE(device, nullptr);
    if (device == nullptr) return nullptr;
    // Set before the stream is built, since the data callback may run as soon as the stream
    // starts.
    log.expected_channels = 2;
    auto built = device->build_stream({2, 48000}, log.data(), log.error());
    EXPECT_TRUE(built.ok()) << built.error().text;
    if (!built.ok()) return nullptr;
    // start() is checked first, so a failed start does not spend the whole wait for data.
    const bool started = (*built)->start().ok();
    EXPECT_TRUE(started);
    const bool rendered = started && log.wait_for_data(1);
    EXPECT_TRUE(rendered) << "the data callback never ran";
    // When no data came, the built stream is dropped here and destroyed rather than handed to the
    // caller.
    return rendered ? std::move(built).value() : nullptr;
  }
  void TearDown() override {
    // Only leftovers remain, since unload_own_sink pops what it removes; each result is discarded
    // so one failed unload does not keep the others from running.
    for (std::uint32_t index : own_modules) (void)server->unload_module(index);
  }

  // A connection separate from the host's, used to list and change what the server has.
  std::unique_ptr<test::TestPulseServer> server;
  std::unique_ptr<Host> host;
  // Module indices of the sinks this test loaded, in load order.
  std::vector<std::uint32_t> own_modules;
};

TEST_F(PulseHostTest, ListsTheSinksWithIdsNamesAndTheirOwnChannelCounts) {
  auto sinks = server->sinks();
  ASSERT_TRUE(sinks.ok()) << sinks.error().text;
  // The test relies on the two sinks the CI script starts; on a server without them it is skipped
  // rather than failed.
  for (const char* wanted : {"virt1", "virt2"}) {
    if (std::ranges::find(*sinks, std::string(wanted), &SinkSnapshot::name) == sinks->end()) {
      GTEST_SKIP() << "the server has no sink " << wanted << " (.ci/run starts one that has)";
    }
  }
  EXPECT_EQ(host->name(), "pulse");
  auto devices = host->devices();
  ASSERT_TRUE(devices.ok()) << devices.error().text;
  std::vector<std::string> ids;
  // Ids have the form host name, colon, sink name, e.g. pulse:virt1.
  for (const auto& device : *devices) ids.push_back(*device->id());
  EXPECT_NE(std::ranges::find(ids, "pulse:virt1"), ids.end());
  EXPECT_NE(std::ranges::find(ids, "pulse:virt2"), ids.end());

  for (const SinkSnapshot& sink : *sinks) {
    SCOPED_TRACE(sink.name);
    // format_device_id("pulse", name) builds the id the host gives, so every sink the server lists
    // must have a device.
    auto device = find_device(*host, format_device_id("pulse", sink.name));
    ASSERT_NE(device, nullptr);
    // The device's display name is the sink's description, not its name.
    EXPECT_EQ(*device->name(), sink.description);
    auto ranges = device->supported_configs();
    ASSERT_TRUE(ranges.ok());
    // One range per sink: float samples at the sink's own channel count, with the sink's own rate
    // inside the range.
    ASSERT_EQ(ranges->size(), 1U);
    const ConfigRange& range = (*ranges)[0];
    EXPECT_EQ(range.format, SampleFormat::F32);
    EXPECT_EQ(range.channels, sink.spec.channels);
    auto config = device->default_config();
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(*config, (DeviceConfig{SampleFormat::F32, sink.spec.channels, sink.spec.rate}));
    EXPECT_LE(range.min_sample_rate_hz, config->sample_rate_hz);
    EXPECT_GE(range.max_sample_rate_hz, config->sample_rate_hz);
  }

  // The id of a listed device resolves back to it.
  const auto part = device_part_for_host("PULSE:virt2", host->name());
  ASSERT_TRUE(part.has_value());
  EXPECT_NE(find_device(*host, format_device_id(host->name(), *part)), nullptr);
}

TEST_F(PulseHostTest, DefaultDeviceIsTheServersDefaultSink) {
  auto default_sink = server->default_sink();
  ASSERT_TRUE(default_sink.ok());
  auto device = host->default_device();
  // A server with no default sink reports an empty name, and then the host must have no default
  // device.
  if (default_sink->empty()) {
    EXPECT_EQ(device, nullptr);
    return;
  }
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(*device->id(), "pulse:" + *default_sink);
}

TEST_F(PulseHostTest, StreamOnANamedSinkRendersAndReportsItsRemovalAsALoss) {
  const std::string sink = load_own_sink();
  auto device = find_device(*host, "pulse:" + sink);
  ASSERT_NE(device, nullptr);
  auto config = device->default_config();
  ASSERT_TRUE(config.ok());

  StreamLog log;
  // The stream uses the sink's own channels and rate, and the log is told the channel count it
  // should see in each buffer.
  log.expected_channels = config->channels;
  auto built = device->build_stream({config->channels, config->sample_rate_hz}, log.data(),
                                    log.error());
  ASSERT_TRUE(built.ok()) << built.error().text;
  std::unique_ptr<Stream> stream = std::move(built).value();
  ASSERT_TRUE(stream->start().ok());
  ASSERT_TRUE(log.wait_for_data(3)) << "the data callback never ran";

  // Removing the sink under a playing stream must reach the error callback, naming the sink.
  unload_own_sink();
  ASSERT_TRUE(log.wait_for_error()) << "the removed sink was not reported";
  {
    std::lock_guard lock(log.mutex);
    // Exactly one error, tagged with this stream's id and naming the lost sink.
    ASSERT_EQ(log.errors.size(), 1U);
    EXPECT_EQ(log.errors[0].stream, stream->id());
    EXPECT_NE(log.errors[0].text.find(sink), std::string::npos) << log.errors[0].text;
    EXPECT_TRUE(log.whole_frames);
  }
  EXPECT_FALSE(stream->start().ok());  // a lost stream cannot start again
  // Destroying the lost stream must not report the loss a second time.
  stream.reset();
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.errors.size(), 1U);
}

// CI runs as root: there the thread that renders is raised directly.
TEST_F(PulseHostTest, RendersOnARealTimeThread) {
  // Without root or a high enough RLIMIT_RTPRIO the direct SCHED_FIFO path cannot succeed, so the
  // test skips instead of failing.
  if (!may_raise_threads()) GTEST_SKIP() << "needs root or RLIMIT_RTPRIO of at least " << kRenderThreadPriority;
  StreamLog log;
  const std::unique_ptr<Stream> stream = start_on_own_sink(*host, log);
  ASSERT_NE(stream, nullptr);
  std::lock_guard lock(log.mutex);
  // The policy and priority are those the log recorded for the thread running the data callback.
  EXPECT_EQ(log.render_policy, SCHED_FIFO);
  EXPECT_EQ(log.render_priority, kRenderThreadPriority);
}

TEST_F(PulseHostTest, PlaysAtNormalPriorityAfterOneDiagnosticWhenRealTimeIsRefused) {
  std::vector<std::string> diagnostics;
  std::mutex diagnostics_mutex;
  // Collects every diagnostic line while capture lives; lines may come from other threads, hence
  // the mutex.
  core::DiagnosticCapture capture([&](std::string_view line) {
    std::lock_guard lock(diagnostics_mutex);
    diagnostics.emplace_back(line);
  });
  // Every route to real-time fails on this host, yet its streams must still play.
  auto refused = open_pulse_host(kPulseTimeout, std::make_shared<RefusingRequests>());
  ASSERT_TRUE(refused.ok()) << refused.error().text;
  StreamLog log;
  const std::unique_ptr<Stream> stream = start_on_own_sink(**refused, log);
  ASSERT_NE(stream, nullptr);
  // Three calls show the stream keeps playing after the refusal, not only that it started.
  ASSERT_TRUE(log.wait_for_data(3)) << "the data callback ran only once";
  {
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.render_policy, SCHED_OTHER);
    EXPECT_TRUE(log.errors.empty());
  }
  std::lock_guard lock(diagnostics_mutex);
  // Exactly one line for the whole refusal, listing each route's reason in order.
  ASSERT_EQ(diagnostics.size(), 1U);
  EXPECT_EQ(diagnostics[0],
            "[native-audio] no real-time scheduling for the output; it plays at normal priority "
            "(SCHED_FIFO: not permitted; rtkit: no rtkit; portal: no portal)");
}

TEST_F(PulseHostTest, DestroyedStreamCallsNothingMore) {
  StreamLog log;
  std::unique_ptr<Stream> stream = start_on_own_sink(*host, log);
  ASSERT_NE(stream, nullptr);

  // Destroyed before the sink goes; removing the sink afterwards must bring the destroyed stream's
  // callbacks no data call and no error.
  stream.reset();
  int calls_at_destruction = 0;
  {
    std::lock_guard lock(log.mutex);
    calls_at_destruction = log.data_calls;
  }
  unload_own_sink();
  ASSERT_TRUE(server->sinks().ok());  // a round trip after the removal
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.data_calls, calls_at_destruction);
  EXPECT_TRUE(log.errors.empty());
}

TEST_F(PulseHostTest, StreamOnAVanishedSinkFailsToBuild) {
  const std::string sink = load_own_sink();
  auto device = find_device(*host, "pulse:" + sink);
  ASSERT_NE(device, nullptr);
  // The device found before the removal is kept and used after it; find_device no longer finds it,
  // and building on it must fail with the sink's name in the text.
  unload_own_sink();
  EXPECT_EQ(find_device(*host, "pulse:" + sink), nullptr);

  StreamLog log;
  auto built = device->build_stream({2, 48000}, log.data(), log.error());
  ASSERT_FALSE(built.ok());
  EXPECT_NE(built.error().text.find(sink), std::string::npos) << built.error().text;
}

TEST_F(PulseHostTest, RefusesConfigurationsTheServerCannotPlay) {
  auto device = host->default_device();
  if (device == nullptr) GTEST_SKIP() << "the server has no default sink";
  StreamLog log;
  // Zero channels, zero rate, a rate of ten million and 300 channels must each be refused.
  for (const StreamConfig config : {StreamConfig{0, 48000}, StreamConfig{2, 0},
                                    StreamConfig{2, 10'000'000}, StreamConfig{300, 48000}}) {
    EXPECT_FALSE(device->build_stream(config, log.data(), log.error()).ok())
        << config.channels << " ch " << config.sample_rate_hz << " Hz";
  }
  // A null data callback must be refused even with an otherwise playable 2-channel 48 kHz
  // configuration.
  EXPECT_FALSE(device->build_stream({2, 48000}, nullptr, log.error()).ok());
}

}  // namespace
}  // namespace mirelon::engine::output
