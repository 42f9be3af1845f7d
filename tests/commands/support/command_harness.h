#pragma once
// The dispatcher on the headless shell, with the real AudioEngine on the
// fake output host and a StepClock, registered as the shell's managed
// state, and a FakeSignIn as the sign-in service. Events, answers and
// channel messages all land in the shell's recording. Nothing sleeps: the
// test pumps the fake stream and steps the clock.
//
//   CommandHarness h;                       // devices "fake:a" (default), "fake:b"
//   auto answer = h.call("native_seek", {{"seconds", 1.5}});   // waits for the answer
//   h.open_stream();                        // native_warmup answered null
//   h.pump(512);
//   // the destructor checks that every call was answered exactly once and
//   // waits for the engine's threads to end

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/audio_engine/audio_engine.h"
#include "engine/output/fake_host.h"
#include "shell/headless/headless_shell.h"
#include "tests/commands/support/fake_sign_in.h"
#include "tests/engine/support/step_clock.h"

namespace mirelon::test {

struct CommandHarnessOptions {
  // Register an AudioEngine (the shell has none otherwise).
  bool engine = true;
  // A fresh temporary data folder (a stem cache); without one the engine
  // runs without a cache.
  bool data_folder = true;
  // desktop_login's sign-in; none: the harness's FakeSignIn.
  std::shared_ptr<account::SignIn> sign_in{};
};

class CommandHarness {
 public:
  // The test's thread becomes the shell's main thread.
  explicit CommandHarness(CommandHarnessOptions options = {});
  ~CommandHarness();
  CommandHarness(const CommandHarness&) = delete;
  CommandHarness& operator=(const CommandHarness&) = delete;

  shell::headless::HeadlessShell& shell() { return *shell_; }
  shell::headless::Recording& recording() { return shell_->recording(); }
  engine::AudioEngine& engine() const { return *engine_; }

  // Main thread. Invokes and waits for the answer (an asynchronous one
  // too); a call left unanswered fails the test.
  shell::headless::RecordedAnswer call(std::string command,
                                       nlohmann::json args = nlohmann::json::object(),
                                       shell::Headers headers = {});
  shell::headless::RecordedAnswer call_raw(std::string command, shell::Bytes body,
                                           shell::Headers headers = {});
  shell::headless::RecordedAnswer call_body(std::string command, shell::Body body,
                                            shell::Headers headers = {});
  // Main thread. Invokes without waiting; finish() still checks the answer.
  shell::headless::CallId start(std::string command, shell::Body body, shell::Headers headers = {});

  // native_warmup, which must answer null; the stream is then active and
  // settled.
  void open_stream();
  // Renders `frames` frames on the newest live stream.
  std::vector<float> pump(std::size_t frames);
  // Moves the clock on by `step` at a time until `done()` holds (false when
  // the wait limit passes first). The engine's periodic threads run as many
  // passes as they get to; no thread names are needed.
  bool step_clock_until(const std::function<bool()>& done, core::Clock::duration step);

  // The payloads of the events named `name` so far.
  std::vector<nlohmann::json> events(std::string_view name) const;

  // Checks that every call so far has exactly one answer, shuts the engine
  // down, closes the shell and waits until the engine's threads have ended.
  // Nothing else may be called afterwards. Idempotent.
  void finish();

  engine::output::FakeHost fake;
  const std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  const std::shared_ptr<FakeSignIn> sign_in = std::make_shared<FakeSignIn>();

 private:
  std::optional<std::filesystem::path> temporary_folder_;
  std::unique_ptr<shell::headless::HeadlessShell> shell_;
  std::shared_ptr<engine::AudioEngine> engine_;
  shell::headless::CallId last_call_ = 0;
  bool finished_ = false;
};

// Whether an answer came from a command's body rather than from the
// dispatcher's state lookup or argument reading: no missing-state,
// missing-key, bytes-payload, invalid-args, channel, header or body-kind text.
bool reached_body(const shell::Answer& answer);

}  // namespace mirelon::test
