/*
 * Runs an AudioEngine against the fake output host, a StepClock and a recording app, and lets
 * tests drive it step by step. try_start wraps every engine thread body so that one shared counter
 * tracks the live threads. finish shuts the engine down, keeps advancing the clock until the
 * engine and every thread body are released, then waits for the threads to leave /proc. settle and
 * pump also need a live fake stream.
 */
#include "tests/engine/support/engine_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "commands/records/shell_engine_events.h"
#include "core/mixer/song_table.h"

namespace mirelon::test {

using engine::output::FakeDeviceSpec;
using shell::headless::kWaitLimit;

std::vector<std::string> engine_thread_names() {
  std::vector<std::string> names;
  std::error_code error;
  // Reads each thread's comm name under /proc, which is Linux-only; if the task directory cannot
  // be opened, the error code is set and the list stays empty.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("native-audio-")) names.push_back(name);
  }
  return names;
}

core::Ref<core::PcmSource> constant_source(std::uint64_t frames, float value) {
  // Two floats per frame, since the buffer is interleaved stereo: 100 frames take 200 samples.
  return core::PcmSource::in_memory(std::vector<float>(2 * frames, value), 48000);
}

void install_song(engine::AudioEngine& engine, core::Ref<core::PcmSource> source, bool play) {
  std::vector<core::TrackSpec> specs(1);
  specs[0].source = std::move(source);
  auto table = core::SongTable::build(specs);
  // ASSERT returns only from this helper, so a failed table skips both commands while the caller
  // carries on.
  ASSERT_TRUE(table.ok()) << table.error().text;
  ASSERT_TRUE(engine.send_command(core::MixerCommand::set_song(std::move(table).value())));
  if (play) {
    ASSERT_TRUE(engine.send_command(core::MixerCommand::Play{.start_frame = 0, .pre_roll_frames = 0,
                                                             .fade_frames = 0, .start_gain = 1.0f}));
  }
}

namespace {

// The name joins the test name, the process id and a counter, e.g. engine-Foo-1234-0, so harnesses
// in one test or in parallel processes get distinct folders; anything left from an earlier run is
// removed first.
std::filesystem::path fresh_folder() {
  static std::atomic<int> counter{0};
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path folder = std::filesystem::path(testing::TempDir()) /
                                 ("engine-" + std::string(test != nullptr ? test->name() : "test") + "-" +
                                  std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

EngineHarness::EngineHarness(std::optional<core::Result<std::filesystem::path>> data_folder) {
  fake.set_devices({FakeDeviceSpec{.device_id = "a", .name = "Speakers"},
                    FakeDeviceSpec{.device_id = "b", .name = "Headphones"}});
  fake.set_default_device("a");
  // With no folder given, a fresh temporary one is made and owned, and the destructor removes it.
  // A given Result, even an error, goes to the app as it is.
  if (!data_folder) {
    temporary_folder_ = fresh_folder();
    data_folder = core::Result<std::filesystem::path>(*temporary_folder_);
  }
  app_ = std::make_shared<shell::headless::RecordingApp>(recording, std::move(*data_folder));
}

EngineHarness::~EngineHarness() {
  finish();
  if (temporary_folder_) {
    std::error_code ignored;
    // Removal errors are swallowed so the destructor does not throw.
    std::filesystem::remove_all(*temporary_folder_, ignored);
  }
}

void EngineHarness::start() {
  core::Status started = try_start();
  ASSERT_TRUE(started.ok()) << started.error().text;
}

core::Status EngineHarness::try_start() {
  // Each thread body wrapper captures this one int, while thread_bodies_ holds only a weak
  // reference. It expires once this local copy is gone and every wrapper has been destroyed, even
  // when creation fails after starting some threads.
  auto bodies = std::make_shared<int>(0);
  thread_bodies_ = bodies;
  // The test's starter is used when set, otherwise the program's start_named_thread.
  engine::ThreadStarter starter = start_thread != nullptr ? start_thread : engine::ThreadStarter(&engine::start_named_thread);
  auto created = engine::AudioEngine::create(
      {.events = std::make_shared<commands::ShellEngineEvents>(app_),
       .data_folder = app_->data_folder(),
       .host = fake.make_host(),
       .clock = clock,
       .preparer = preparer,
       .start_thread = [starter = std::move(starter), bodies](std::string_view name, std::function<void()> body) {
         return starter(name, [body = std::move(body), bodies] { body(); });
       }});
  if (!created.ok()) return core::fail(std::move(created).error());
  engine_ = std::move(created).value();
  // The periodic threads make their first pass and then sleep on the StepClock; waiting for that
  // is what lets later single passes be counted.
  EXPECT_TRUE(clock->wait_until_asleep(kHousekeepingThreadOsName));
  EXPECT_TRUE(clock->wait_until_asleep(kMeterThreadOsName));
  return {};
}

void EngineHarness::settle() {
  // The build count before the request; a re-request that rebuilt a stream fails the test below.
  const auto streams_built = fake.streams_built();
  const auto live = live_stream();
  // The same routing too: between the system's default and a device of its
  // own, a stream is built again.
  if (live.follows_default) {
    open_stream(engine::DeviceChoice::Default{});
  } else {
    open_stream(engine::DeviceChoice::Id{"fake:" + live.device_id});
  }
  EXPECT_EQ(fake.streams_built(), streams_built);
}

engine::StreamInfo EngineHarness::open_stream(engine::DeviceChoice choice) {
  auto opened = engine_->request_stream(std::move(choice));
  EXPECT_TRUE(opened.ok()) << opened.error().text;
  // On failure the test is marked failed and an empty StreamInfo comes back, so the caller can go
  // on.
  return opened.ok() ? opened.value() : engine::StreamInfo{};
}

bool EngineHarness::wait_until_stream_active() const {
  const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
  while (!engine_->status().stream_active()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

engine::output::FakeStreamInfo EngineHarness::live_stream() const {
  auto latest = fake.latest_stream();
  EXPECT_TRUE(latest.has_value()) << "no live stream";
  return latest.value_or(engine::output::FakeStreamInfo{});
}

std::vector<float> EngineHarness::pump(std::size_t frames) {
  // Renders on the newest stream only; with none, live_stream fails the test and a default id is
  // pumped.
  auto rendered = fake.pump(live_stream().id, frames);
  EXPECT_TRUE(rendered.ok()) << rendered.error().text;
  return rendered.ok() ? std::move(rendered).value() : std::vector<float>{};
}

void EngineHarness::housekeeping_pass() {
  // Runs the named thread exactly one interval further and fails the test if that pass does not
  // happen.
  ASSERT_TRUE(clock->run_one_pass(kHousekeepingThreadOsName, engine::kHousekeepingInterval));
}

void EngineHarness::meter_pass() {
  ASSERT_TRUE(clock->run_one_pass(kMeterThreadOsName, engine::kMeterInterval));
}

std::vector<nlohmann::json> EngineHarness::events(std::string_view name) const {
  std::vector<nlohmann::json> payloads;
  for (const auto& event : recording->events(name)) payloads.push_back(event.payload);
  return payloads;
}

std::vector<nlohmann::json> EngineHarness::errors() const { return events(commands::kErrorEvent); }

shell::IpcChannel EngineHarness::channel(std::uint32_t id) const { return shell::IpcChannel(view, id); }

std::unique_ptr<engine::MeterSink> EngineHarness::meter_sink(std::uint32_t channel_id) const {
  return std::make_unique<commands::ChannelMeterSink>(channel(channel_id));
}

std::vector<nlohmann::json> EngineHarness::messages(std::uint32_t channel_id) const {
  return recording->messages(channel_id);
}

void EngineHarness::finish() {
  // A weak reference shows when the last owner, possibly an engine thread, has let go of the
  // engine.
  std::weak_ptr<engine::AudioEngine> engine = engine_;
  if (engine_ != nullptr) {
    engine_->shutdown();
    engine_.reset();
  }
  // The housekeeping and meter threads end at their next pass, and the last
  // thread to end frees the engine. Each pass waits on the clock, so keep
  // time moving until then.
  const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
  while (!engine.expired() || !thread_bodies_.expired()) {
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "the engine is still held by: " << testing::PrintToString(engine_thread_names());
      return;
    }
    // Stepping by the housekeeping interval wakes a thread asleep on the clock for its next pass,
    // where it sees the shutdown and ends.
    clock->advance(engine::kHousekeepingInterval);
    std::this_thread::yield();
  }
  // Then the threads themselves are gone. (Reading /proc/self/task while
  // threads end may miss one, which is why the engine's release is the
  // first thing waited for.)
  for (std::vector<std::string> running = engine_thread_names(); !running.empty();
       running = engine_thread_names()) {
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "engine threads still running: " << testing::PrintToString(running);
      return;
    }
    std::this_thread::yield();
  }
}

}  // namespace mirelon::test
