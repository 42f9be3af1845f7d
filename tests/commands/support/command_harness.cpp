/*
 * Builds the test fixture. A fake output host with devices "a" (the default) and "b", a headless
 * shell with an optional fresh data folder, and the command dispatcher with its sign-in service
 * are always set up. When asked, a real AudioEngine running on the step clock is added and
 * registered as the shell's managed state. The call methods start an invocation and wait for its
 * recorded answer. finish() checks that every call got exactly one answer and then tears
 * everything down; the destructor runs it before removing the folder. reached_body sorts
 * dispatcher failures from answers that came from a command's body.
 */
#include "tests/commands/support/command_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "commands/dispatch/command_table.h"
#include "commands/native/engine_services.h"
#include "commands/records/shell_engine_events.h"

namespace mirelon::test {
namespace {

using engine::output::FakeDeviceSpec;
using shell::headless::kWaitLimit;

// The name joins the test name, the process id and a counter shared by the whole process, so two
// harnesses in one test, or tests run in parallel processes, never share a folder. Anything left
// from an earlier run is removed before the folder is created.
std::filesystem::path fresh_folder() {
  static std::atomic<int> counter{0};
  // Outside a running test there is no test info, and "test" is used as the name.
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) /
      ("commands-" + std::string(test != nullptr ? test->name() : "test") + "-" +
       std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

CommandHarness::CommandHarness(CommandHarnessOptions options) {
  fake.set_devices({FakeDeviceSpec{.device_id = "a", .name = "Speakers"},
                    FakeDeviceSpec{.device_id = "b", .name = "Headphones"}});
  fake.set_default_device("a");
  // Starts as a failure carrying the shell's no-data-folder text; only options.data_folder
  // replaces it with a real path.
  core::Result<std::filesystem::path> data_folder =
      core::fail(std::string(shell::headless::kNoDataFolderText));
  if (options.data_folder) {
    temporary_folder_ = fresh_folder();
    data_folder = *temporary_folder_;
  }
  shell_ = std::make_unique<shell::headless::HeadlessShell>(std::move(data_folder));
  shell_->set_handler(
      commands::make_invoke_handler({.sign_in = options.sign_in != nullptr ? options.sign_in : sign_in}));
  if (options.engine) {
    engine::EngineServices services = commands::shell_engine_services(shell_->app(), fake.make_host());
    // Swapping in the step clock puts the engine's periodic threads on time the test controls.
    services.clock = clock;
    auto created = engine::AudioEngine::create(std::move(services));
    // If creation fails, the test is marked failed but construction goes on; engine_ stays null
    // and no state is registered.
    EXPECT_TRUE(created.ok()) << created.error().text;
    if (created.ok()) {
      engine_ = std::move(created).value();
      shell_->states().manage(engine_);
    }
  }
}

// finish() must run while the shell still exists. The folder is removed last, with an error_code
// so that a failed removal cannot throw from the destructor.
CommandHarness::~CommandHarness() {
  finish();
  shell_.reset();
  if (temporary_folder_) {
    std::error_code ignored;
    std::filesystem::remove_all(*temporary_folder_, ignored);
  }
}

shell::headless::RecordedAnswer CommandHarness::call(std::string command, nlohmann::json args,
                                                     shell::Headers headers) {
  return call_body(std::move(command), shell::Body::json(std::move(args)), std::move(headers));
}

shell::headless::RecordedAnswer CommandHarness::call_raw(std::string command, shell::Bytes body,
                                                         shell::Headers headers) {
  return call_body(std::move(command), shell::Body::raw(std::move(body)), std::move(headers));
}

shell::headless::CallId CommandHarness::start(std::string command, shell::Body body,
                                              shell::Headers headers) {
  // finish() checks every call id from 1 up to the newest one recorded here.
  last_call_ = shell_->invoke_body(std::move(command), std::move(body), std::move(headers));
  return last_call_;
}

shell::headless::RecordedAnswer CommandHarness::call_body(std::string command, shell::Body body,
                                                          shell::Headers headers) {
  // `command` is copied into start, not moved, so it is still available for the failure message
  // and the fallback answer.
  const shell::headless::CallId id = start(command, std::move(body), std::move(headers));
  std::optional<shell::headless::RecordedAnswer> answer = recording().wait_answer(id);
  EXPECT_TRUE(answer.has_value()) << command << " was not answered";
  // Without an answer the caller still gets a value: an error reading "no answer".
  return answer.value_or(shell::headless::RecordedAnswer{id, command, shell::Answer::error("no answer"), {}});
}

void CommandHarness::open_stream() {
  const auto answer = call("native_warmup");
  ASSERT_EQ(answer.answer, shell::Answer::json_text("null")) << answer.answer.text;
  ASSERT_TRUE(engine_->status().stream_active());
  // A second warm-up keeps the open stream and returns only once the stream
  // thread has finished the first open, its restore of the active song
  // included: a song the test installs next is never overwritten by it.
  const auto settled = call("native_warmup");
  ASSERT_EQ(settled.answer, shell::Answer::json_text("null")) << settled.answer.text;
}

std::vector<float> CommandHarness::pump(std::size_t frames) {
  const auto stream = fake.latest_stream();
  EXPECT_TRUE(stream.has_value()) << "no live stream";
  if (!stream) return {};
  // Uses the stream id, so frames are rendered on exactly the stream found above.
  auto rendered = fake.pump(stream->id, frames);
  EXPECT_TRUE(rendered.ok()) << rendered.error().text;
  return rendered.ok() ? std::move(rendered).value() : std::vector<float>{};
}

// done() is checked before each step, so a condition that already holds returns true without
// moving the clock. The limit is wall-clock time, so a condition that never holds fails instead of
// hanging; yield lets the engine's threads run between steps.
bool CommandHarness::step_clock_until(const std::function<bool()>& done, core::Clock::duration step) {
  const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    clock->advance(step);
    std::this_thread::yield();
  }
  return true;
}

std::vector<nlohmann::json> CommandHarness::events(std::string_view name) const {
  std::vector<nlohmann::json> payloads;
  for (const auto& event : shell_->recording().events(name)) payloads.push_back(event.payload);
  return payloads;
}

void CommandHarness::finish() {
  // A second call, such as the destructor's after an explicit finish(), does nothing.
  if (finished_) return;
  finished_ = true;
  for (shell::headless::CallId id = 1; id <= last_call_; ++id) {
    EXPECT_TRUE(recording().wait_answer(id).has_value()) << "call " << id << " was not answered";
  }
  // Exactly once: every call has its one answer and none has a second.
  for (shell::headless::CallId id = 1; id <= last_call_; ++id) {
    EXPECT_EQ(recording().answers_to(id).size(), 1u) << "call " << id;
  }
  // The engine's threads each hold a reference to it until they end, so the
  // engine is gone exactly when they all are. The shell's registry holds one
  // too, and a worker may still be letting go of a finished task's request.
  std::weak_ptr<engine::AudioEngine> engine_alive = engine_;
  if (engine_ != nullptr) engine_->shutdown();
  engine_.reset();
  // Drops the shell's registry reference to the engine; shell() and recording() are unusable from
  // here on.
  shell_.reset();
  // The housekeeping and meter threads end at their next pass, and each
  // pass waits on the clock: keep time moving until they are gone.
  const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
  while (!engine_alive.expired()) {
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "engine threads still running";
      return;
    }
    // One housekeeping interval per step wakes each periodic pass that is waiting on the clock.
    clock->advance(engine::kHousekeepingInterval);
    std::this_thread::yield();
  }
}

// Any answer that is not an error counts as reached. Error texts are matched by their start, and
// for the header case by their end too: "missing x-song-id header" is a dispatcher failure, while
// "no answer" or any other text counts as reached.
bool reached_body(const shell::Answer& answer) {
  if (answer.kind != shell::AnswerKind::Error) return true;
  const std::string_view text = answer.text;
  return !(text.starts_with("state not managed for field") || text.starts_with("command ") ||
           text.starts_with("invalid args `") || text.starts_with("invalid channel value `") ||
           (text.starts_with("missing x-") && text.ends_with(" header")) ||
           text == "expected raw byte body");
}

}  // namespace mirelon::test
