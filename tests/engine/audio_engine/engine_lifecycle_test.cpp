// The engine's construction, its threads, send_command and shut-down, on the
// fake output host with a clock that moves only when the test says.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/base/os_error.h"
#include "core/mixer/song_table.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/state/pushed_stems.h"
#include "tests/engine/support/build_gate.h"
#include "tests/engine/support/engine_harness.h"
#include "tests/support/captured_diagnostics.h"

namespace mirelon::engine {
namespace {

using namespace std::chrono_literals;
using test::EngineHarness;

TEST(EngineConstructionTest, OpensTheStemCacheInTheDataFolder) {
  test::CapturedDiagnostics diagnostics;
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / ("engine-data-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  {
    EngineHarness h{core::Result<std::filesystem::path>(folder)};
    h.start();
    ASSERT_NE(h.engine().stem_cache(), nullptr);
    EXPECT_EQ(h.engine().stem_cache()->dir(), folder / "stem-cache");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "stem-cache"));
  }
  std::filesystem::remove_all(folder);
  EXPECT_TRUE(diagnostics.lines().empty());
}

TEST(EngineConstructionTest, WithoutADataFolderRunsWithoutACache) {
  test::CapturedDiagnostics diagnostics;
  EngineHarness h(core::fail("$HOME is not set"));
  h.start();
  EXPECT_EQ(h.engine().stem_cache(), nullptr);
  EXPECT_EQ(diagnostics.lines(),
            (std::vector<std::string>{"[native-audio] no app data dir; stem cache disabled: $HOME is not set"}));
  // Everything else works.
  EXPECT_EQ(h.open_stream().device.id, "fake:a");
}

TEST(EngineConstructionTest, StartsItsThreeThreadsUnderTheirNamesAndNoStream) {
  // Without a data folder: with one, the FFT planning thread runs as well
  // until it is done.
  EngineHarness h(core::fail("no data folder"));
  h.start();
  std::vector<std::string> names = test::engine_thread_names();
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"native-audio-ho", "native-audio-me", "native-audio-st"}));
  EXPECT_EQ(h.fake.streams_built(), 0u);
  EXPECT_FALSE(h.engine().status().stream_active());
}

TEST(EngineConstructionTest, AThreadTheSystemRefusesFailsCreationWithTheSystemsText) {
  struct Case {
    std::string_view refused;
    std::string_view text;
  };
  const std::string system_text = core::os_error_text(EAGAIN);
  for (const Case& c : {Case{kStreamThreadName, "spawn stream thread: "},
                        Case{kHousekeepingThreadName, "spawn housekeeping thread: "},
                        Case{kMeterThreadName, "spawn meter thread: "}}) {
    SCOPED_TRACE(c.refused);
    EngineHarness h(core::fail("no data folder"));
    h.start_thread = [&c](std::string_view name, std::function<void()> body) -> core::Status {
      if (name == c.refused) return core::fail(core::os_error_text(EAGAIN));
      return start_named_thread(name, std::move(body));
    };
    core::Status started = h.try_start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().text, std::string(c.text) + "Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(started.error().text, std::string(c.text) + system_text);
    // The threads that did start end and let the engine go.
    h.finish();
    EXPECT_TRUE(test::engine_thread_names().empty());
  }
}

// A death test's child (a fresh process, so that its FFT planner measures
// where the test suites plan by estimate): an engine with a data folder
// plans the usual rate conversions at start, on a thread of its own, and
// keeps what it measured in "fft-wisdom" there; at shutdown that thread
// stops its search and ends.
[[noreturn]] void plan_at_start() {
  setenv("MIRELON_FFT_PLANNING", "measure", 1);
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / ("engine-planning-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path wisdom = folder / kFftWisdomFileName;
  int code = 0;
  {
    EngineHarness h{core::Result<std::filesystem::path>(folder)};
    h.start();
    // Written after the first measured plan: a poll of the file system,
    // which no clock of the test drives.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(wisdom) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(5ms);
    }
    h.finish();  // every engine thread, the planning one too, has ended
    std::ifstream in(wisdom, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (!text.starts_with("(fftw-")) code = 1;
    if (testing::Test::HasFailure()) code = 2;
  }
  std::filesystem::remove_all(folder);
  std::exit(code);
}

TEST(EngineConstructionTest, WithADataFolderPlansTheUsualConversionsIntoItsWisdomFileUntilShutdown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(plan_at_start(), testing::ExitedWithCode(0), "");
}

TEST(EnginePushedStemsTest, PushedBytesWaitUnderTheirKeyForOneJob) {
  EngineHarness h;
  h.start();
  h.engine().push_stem_bytes("https://cdn/a.m4a", {1, 2, 3});
  h.engine().push_stem_bytes("https://cdn/a.m4a", {4, 5});
  EngineLock state = h.engine().lock_state();
  ASSERT_EQ(state->pushed_stems.size(), 1u);
  const core::SharedBytes taken = take_pushed_stem_bytes(*state, "https://cdn/a.m4a");
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, (std::vector<std::uint8_t>{4, 5}));
  EXPECT_TRUE(state->pushed_stems.empty());
}

TEST(EngineShutdownTest, StopsTheStreamAndEveryThreadEnds) {
  EngineHarness h;
  h.start();
  h.open_stream();
  std::weak_ptr<AudioEngine> engine = h.shared_engine();

  h.engine().shutdown();
  EXPECT_TRUE(h.fake.streams().empty());
  EXPECT_FALSE(h.engine().status().stream_active());
  auto after = h.engine().request_stream(DeviceChoice::Stored{});
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().text, "audio stream thread is gone");
  h.engine().shutdown();  // the stream thread is gone: returns at once

  // The periodic threads end at their next pass; the last one frees the engine.
  h.finish();
  EXPECT_TRUE(engine.expired());
}

TEST(EngineShutdownTest, WaitsAtMost500MsForABusyStreamThread) {
  EngineHarness h;
  h.start();
  test::BuildGate gate(h.fake);
  std::optional<core::Result<StreamInfo>> opened;
  std::thread requester([&] { opened = h.engine().request_stream(DeviceChoice::Stored{}); });
  gate.wait_until_entered();

  // Time runs on until shutdown() returns; it may run past the requester's
  // own deadline meanwhile, which is not what this test is about.
  std::atomic<bool> returned{false};
  core::Clock::duration waited{};
  std::thread closer([&] {
    const auto start = h.clock->now();
    h.engine().shutdown();
    waited = h.clock->now() - start;
    returned = true;
  });
  while (!returned) {
    h.clock->advance(10ms);
    std::this_thread::yield();
  }
  closer.join();
  EXPECT_GE(waited, 500ms);

  // Once free, the stream thread finishes the open it was busy with, then
  // stops and drops the stream.
  gate.release();
  requester.join();
  EXPECT_TRUE(opened.has_value());
  h.finish();
  EXPECT_TRUE(h.fake.streams().empty());
}

TEST(EngineSendCommandTest, WithoutAStreamACommandIsDroppedAtOnceAndItsPayloadReleased) {
  test::CapturedDiagnostics diagnostics;
  EngineHarness h;
  h.start();
  const auto source = test::constant_source(64, 0.5f);
  std::vector<core::TrackSpec> specs(1);
  specs[0].source = source;
  auto table = core::SongTable::build(specs);
  ASSERT_TRUE(table.ok());
  specs.clear();
  EXPECT_EQ(source->ref_count_for_testing(), 2u);

  EXPECT_FALSE(h.engine().send_command(core::MixerCommand::set_song(std::move(table).value())));
  EXPECT_EQ(source->ref_count_for_testing(), 1u);
  EXPECT_EQ(h.clock->sleeps_of(test::current_thread_name()), 0u) << "no retries";
  EXPECT_TRUE(diagnostics.lines().empty());
}

TEST(EngineSendCommandTest, AFullQueueIsTried500Times1MsApartThenTheCommandIsDropped) {
  test::CapturedDiagnostics diagnostics;
  EngineHarness h;
  h.start();
  h.open_stream();  // a mixer that nobody pumps never drains the queue
  for (std::size_t i = 0; i < core::kCommandQueueCapacity; ++i) {
    ASSERT_TRUE(h.engine().send_command(core::MixerCommand::Pause{}));
  }

  std::optional<bool> queued;
  std::thread sender([&] {
    test::name_current_thread("sender");
    queued = h.engine().send_command(core::MixerCommand::Stop{});
  });
  for (std::size_t pause = 1; pause <= 500; ++pause) {
    ASSERT_TRUE(h.clock->wait_for_sleeps("sender", pause));
    ASSERT_TRUE(h.clock->wait_until_asleep("sender"));
    h.clock->advance(1ms);
  }
  sender.join();
  EXPECT_EQ(queued, false);
  EXPECT_EQ(h.clock->sleeps_of("sender"), 500u);
  EXPECT_EQ(std::ranges::count(diagnostics.lines(), "[native-audio] command queue stayed full; dropping command"), 1);

  // Once the mixer drains the queue, commands are queued again.
  h.pump(16);
  EXPECT_TRUE(h.engine().send_command(core::MixerCommand::Stop{}));
}

}  // namespace
}  // namespace mirelon::engine
