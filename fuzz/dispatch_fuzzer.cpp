// libFuzzer target over the command dispatcher: random names, JSON bodies,
// raw bodies and headers go to make_invoke_handler's handler with the real
// AudioEngine on the fake output host, a temporary data folder, the fuzz
// preparer (no network, no decoder) and an instant sign-in. Nothing may
// crash, and every call an input makes must be answered exactly once, by
// the command itself, before the next input starts.
//
// Nothing reaches the network: variant swaps download and uploads send on
// their own, so the process's proxy is a loopback port that refuses every
// connection (every upload host goes there), and the engine's clock skips
// the waits between download attempts.
//
// The engine is built once per process and kept. After each input the
// engine is put back to rest (stopped, songs disposed, meters off, the
// mixer queue drained by one render) so that what one input leaves behind
// neither slows the next nor changes what it does.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <stdlib.h>

#include "commands/desktop/desktop_states.h"
#include "commands/dispatch/command_table.h"
#include "commands/records/shell_engine_events.h"
#include "core/base/diagnostics.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/output/fake_host.h"
#include "fuzz/dispatch_input.h"
#include "fuzz/fuzz_preparer.h"
#include "shell/api/app_handle.h"
#include "shell/api/invoke_request.h"
#include "shell/api/json_text.h"
#include "shell/api/reply.h"
#include "shell/api/runtime.h"
#include "shell/api/state_registry.h"
#include "shell/api/view.h"
#include "tests/support/http/http_server.h"

namespace mirelon::fuzz {
namespace {

// Far beyond any input's real work; a call still open then is a finding.
constexpr std::chrono::seconds kAnswerLimit{60};
// One render drains the whole mixer queue.
constexpr std::size_t kDrainFrames = 64;

[[noreturn]] void finding(const std::string& text) {
  std::fprintf(stderr, "dispatch_fuzzer: %s\n", text.c_str());
  std::abort();
}

// Events go nowhere, but through the JSON writer the page's would take.
class DiscardingApp final : public shell::AppHandle {
 public:
  explicit DiscardingApp(std::filesystem::path folder) : folder_(std::move(folder)) {}
  core::Status emit(std::string_view, const nlohmann::ordered_json& payload) override {
    core::Result<std::string> text = shell::write_json(payload);
    if (!text.ok()) return core::fail(std::move(text).error());
    return {};
  }
  core::Result<std::filesystem::path> data_folder() const override { return folder_; }
  void playback_changed(shell::PlaybackStatus) override {}

 private:
  const std::filesystem::path folder_;
};

class DiscardingView final : public shell::View {
 public:
  core::Status post_channel_message(std::uint32_t, std::string) override { return {}; }
};

// The system's clock, except that a wait other than the engine's periodic
// passes returns at once and moves this clock's time on by its length: a
// download's pauses between attempts, a full command queue's retries.
class HurriedClock final : public core::Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now() + duration(skipped_.load()); }
  void sleep_for(duration wait) override {
    if (wait == engine::kHousekeepingInterval || wait == engine::kMeterInterval) {
      std::this_thread::sleep_for(wait);
      return;
    }
    skipped_ += wait.count();
    std::this_thread::yield();
  }

 private:
  std::atomic<duration::rep> skipped_{0};
};

// Every HTTP client of the process goes through a loopback port that
// refuses every connection as its proxy, so no request leaves the machine.
// The port stays bound for the life of the process.
void refuse_every_connection() {
  static const test::RefusingPort refusing;
  const std::string proxy = refusing.url("");
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::setenv(name, proxy.c_str(), 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
}

class InstantSignIn final : public account::SignIn {
 public:
  core::Result<std::string> sign_in(account::SignInRequest) override { return std::string("c0de"); }
};

// The calls of one input and their answers.
class CallLedger {
 public:
  // The fuzzer's thread, between inputs.
  void reset() {
    std::lock_guard lock(mutex_);
    started_ = std::chrono::steady_clock::now();
    commands_.clear();
    answers_.clear();
  }

  // The fuzzer's thread. The reply of the next call.
  shell::Reply open_call(std::string command);

  // Any thread: the reply's one delivery.
  void answered(std::size_t call, const shell::Answer& answer) {
    std::lock_guard lock(mutex_);
    if (answer.kind == shell::AnswerKind::Error && answer.text == shell::kUnansweredCallText) {
      finding(commands_[call] + " dropped its call: " + answer.text);
    }
    if (++answers_[call] != 1) finding(commands_[call] + " was answered twice");
    if (verbose_) {
      const std::string_view text =
          answer.kind == shell::AnswerKind::Bytes ? std::string_view("(bytes)") : std::string_view(answer.text);
      std::fprintf(stderr, "  %5lld ms %s -> %.*s\n", static_cast<long long>(elapsed_ms()), commands_[call].c_str(),
                   static_cast<int>(std::min<std::size_t>(text.size(), 300)), text.data());
    }
    changed_.notify_all();
  }

  // The fuzzer's thread, at the end of an input: its time when verbose.
  void report_end() {
    std::lock_guard lock(mutex_);
    if (verbose_) std::fprintf(stderr, "input done in %lld ms\n", static_cast<long long>(elapsed_ms()));
  }

  // The fuzzer's thread. Blocks until every call so far has its answer.
  void wait_all() {
    std::unique_lock lock(mutex_);
    const bool done = changed_.wait_for(lock, kAnswerLimit, [&] {
      for (const int count : answers_) {
        if (count == 0) return false;
      }
      return true;
    });
    if (done) return;
    std::string open;
    for (std::size_t i = 0; i < answers_.size(); ++i) {
      if (answers_[i] == 0) open += " " + commands_[i];
    }
    finding("calls still unanswered after " + std::to_string(kAnswerLimit.count()) + " s:" + open);
  }

 private:
  long long elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_)
        .count();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> commands_;
  std::vector<int> answers_;
  // DISPATCH_FUZZER_VERBOSE set: every answer goes to standard error, to
  // read what an artifact does.
  const bool verbose_ = std::getenv("DISPATCH_FUZZER_VERBOSE") != nullptr;
  std::chrono::steady_clock::time_point started_;
};

class LedgerSink final : public shell::ReplySink {
 public:
  LedgerSink(CallLedger& ledger, std::size_t call) : ledger_(ledger), call_(call) {}
  void deliver(shell::Answer answer) noexcept override { ledger_.answered(call_, answer); }

 private:
  CallLedger& ledger_;
  const std::size_t call_;
};

shell::Reply CallLedger::open_call(std::string command) {
  std::lock_guard lock(mutex_);
  commands_.push_back(std::move(command));
  answers_.push_back(0);
  return shell::Reply(std::make_unique<LedgerSink>(*this, answers_.size() - 1));
}

std::filesystem::path make_data_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mirelon-dispatch-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) finding("cannot make a temporary data folder");
  return pattern;
}

// Everything an input runs against; built once, never destroyed (engine
// threads keep running until the process ends).
class DispatchWorld {
 public:
  DispatchWorld()
      : data_folder_((refuse_every_connection(), make_data_folder())),
        app_(std::make_shared<DiscardingApp>(data_folder_)),
        view_(std::make_shared<DiscardingView>()),
        states_(std::make_shared<shell::StateRegistry>()),
        runtime_(std::make_shared<shell::Runtime>()),
        handler_(commands::make_invoke_handler({.sign_in = std::make_shared<InstantSignIn>()})) {
    // Device b plays at another rate: moving to it prepares the song again.
    fake_.set_devices({{.device_id = "a", .name = "Speakers"},
                       {.device_id = "b",
                        .name = "Headphones",
                        .default_config = {engine::output::SampleFormat::F32, 2, 44100}}});
    fake_.set_default_device("a");
    auto engine = engine::AudioEngine::create({.events = std::make_shared<commands::ShellEngineEvents>(app_),
                                               .data_folder = app_->data_folder(),
                                               .host = fake_.make_host(),
                                               .clock = std::make_shared<HurriedClock>(),
                                               .preparer = std::make_shared<FuzzPreparer>()});
    if (!engine.ok()) finding("no engine: " + engine.error().text);
    engine_ = std::move(engine).value();
    states_->manage(engine_);
    states_->manage(std::make_shared<commands::UploadRegistry>("storage.mirelon.test"));
  }

  void run(std::span<const std::uint8_t> data) {
    ledger_.reset();
    for (FuzzStep& step : read_dispatch_input(data)) {
      if (auto* call = std::get_if<FuzzCall>(&step)) {
        invoke(std::move(call->command), std::move(call->body), std::move(call->headers));
      } else if (const auto* pump = std::get_if<PumpStream>(&step)) {
        render(pump->frames);
      } else if (std::holds_alternative<SettleCalls>(step)) {
        ledger_.wait_all();
      } else if (std::holds_alternative<LoseStream>(step)) {
        if (auto stream = fake_.latest_stream()) (void)fake_.raise_error(stream->id, "fuzz: device lost");
      }
    }
    ledger_.wait_all();
    rest();
    ledger_.report_end();
  }

 private:
  void invoke(std::string command, shell::Body body, shell::Headers headers) {
    shell::InvokeRequest request;
    request.reply = ledger_.open_call(command);
    request.command = std::move(command);
    request.body = std::move(body);
    request.headers = std::move(headers);
    request.view = view_;
    request.states = states_;
    request.runtime = runtime_;
    shell::deliver_call(handler_, std::move(request));
  }

  // The fuzzer's thread stands in for the device's render thread.
  void render(std::size_t frames) {
    if (auto stream = fake_.latest_stream(); stream && stream->started) (void)fake_.pump(stream->id, frames);
  }

  void rest() {
    invoke("native_stop", shell::Body(), {});
    invoke("native_dispose_all", shell::Body(), {});
    invoke("native_stop_meters", shell::Body(), {});
    invoke("native_cancel_cues", shell::Body(), {});
    invoke("native_set_master_volume", shell::Body::json({{"db", 0}}), {});
    ledger_.wait_all();
    render(kDrainFrames);
  }

  // Diagnostics of the engine and the shell are expected by the thousand;
  // only a second answer to one call is a finding.
  core::DiagnosticCapture quiet_{[](std::string_view line) {
    if (line.find("answered twice") != std::string_view::npos) finding(std::string(line));
  }};
  engine::output::FakeHost fake_;
  const std::filesystem::path data_folder_;
  const std::shared_ptr<DiscardingApp> app_;
  const std::shared_ptr<DiscardingView> view_;
  const std::shared_ptr<shell::StateRegistry> states_;
  const std::shared_ptr<shell::Runtime> runtime_;
  const shell::CommandHandler handler_;
  std::shared_ptr<engine::AudioEngine> engine_;
  CallLedger ledger_;
};

DispatchWorld* world = nullptr;

}  // namespace
}  // namespace mirelon::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mirelon::fuzz::world = new mirelon::fuzz::DispatchWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mirelon::fuzz::world->run(std::span<const std::uint8_t>(data, size));
  return 0;
}
