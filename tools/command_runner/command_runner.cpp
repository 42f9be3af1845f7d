#include "tools/command_runner/command_runner.h"

#include <cassert>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "commands/dispatch/command_table.h"
#include "commands/native/engine_services.h"
#include "core/base/diagnostics.h"
#include "engine/audio_engine/audio_engine.h"
#include "shell/headless/headless_shell.h"
#include "tools/command_runner/output_lines.h"
#include "tools/command_runner/request_line.h"
#include "tools/command_runner/runner_host.h"

namespace mirelon::tools {
namespace {

using shell::headless::CallId;
using shell::headless::Record;
using shell::headless::RecordedAnswer;
using shell::headless::RecordedEvent;
using shell::headless::RecordedMessage;
using shell::headless::Recording;

// After shutdown() the housekeeping and meter threads end within one period
// of the system clock and the stream thread within 500 ms; this bounds the
// wait for a runner that is broken, never a working one.
constexpr std::chrono::seconds kEngineEndLimit{10};
constexpr std::chrono::milliseconds kEngineEndPoll{10};

// Output lines from the printer thread and the reading thread, whole and in
// turn. Once a write fails (the reader went away) nothing more is written.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}

  // Any thread; blocks for the write.
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    broken_ = std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fputc('\n', out_) == EOF ||
              std::fflush(out_) != 0;
  }

 private:
  std::mutex mutex_;
  std::FILE* const out_;
  bool broken_ = false;
};

// The request id of each call not yet answered, by the shell's call number
// (1, 2, ...). Each call is answered exactly once, so its id leaves with its
// answer line and a long run holds only the calls still running.
class CallIds {
 public:
  // Reading thread, before the call is made: its answer may be printed
  // before invoke returns.
  void add(CallId call, nlohmann::json id) {
    std::lock_guard lock(mutex_);
    [[maybe_unused]] const bool added = ids_.emplace(call, std::move(id)).second;
    assert(added);
  }
  // Printer thread; null for a call never added.
  nlohmann::json take(CallId call) {
    std::lock_guard lock(mutex_);
    auto node = ids_.extract(call);
    return node.empty() ? nlohmann::json() : std::move(node.mapped());
  }

 private:
  std::mutex mutex_;
  std::map<CallId, nlohmann::json> ids_;
};

// The printer thread: every record of the log, in order, until it closes.
// It takes the records out as it goes, so the log holds only what is not
// printed yet, however long the run or however many meter frames.
void print_records(Recording& recording, CallIds& ids, LineWriter& out) {
  std::vector<Record> records;
  for (;;) {
    recording.take(records);
    if (records.empty()) return;
    for (const Record& record : records) {
      if (const auto* answer = std::get_if<RecordedAnswer>(&record)) {
        out.write(answer_line(ids.take(answer->call), answer->answer));
      } else if (const auto* event = std::get_if<RecordedEvent>(&record)) {
        out.write(event_line(*event));
      } else if (const auto* message = std::get_if<RecordedMessage>(&record)) {
        out.write(message_line(*message));
      }
    }
  }
}

core::Result<std::filesystem::path> prepare_data_folder(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::absolute(dir, error);
  if (!error) std::filesystem::create_directories(folder, error);
  if (error) return core::fail("cannot use the data folder " + dir.string() + ": " + error.message());
  return folder;
}

// Reads request lines until the input ends; answers the number of calls made.
CallId run_requests(shell::headless::HeadlessShell& shell, std::istream& input, CallIds& ids, LineWriter& out) {
  CallId calls = 0;
  std::size_t line_number = 0;
  std::string line;
  while (std::getline(input, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    auto request = parse_request_line(line);
    if (!request.ok()) {
      out.write(rejection_line(request.error().id, line_number, request.error().text));
      continue;
    }
    ids.add(calls + 1, std::move(request->id));
    const CallId call =
        shell.invoke_body(std::move(request->command), std::move(request->body), std::move(request->headers));
    ++calls;
    assert(call == calls);
    (void)call;
  }
  return calls;
}

}  // namespace

RunOutcome run_command_runner(const RunnerOptions& options, std::istream& input, std::FILE* output) {
  core::Result<std::filesystem::path> data_folder =
      core::fail(std::string(shell::headless::kNoDataFolderText));
  if (options.data_dir) {
    data_folder = prepare_data_folder(*options.data_dir);
    if (!data_folder.ok()) {
      core::diagnostic("[command-runner] " + data_folder.error().text);
      return RunOutcome::Failed;
    }
  }
  auto host = open_runner_host(options.host);
  if (!host.ok()) {
    core::diagnostic("[command-runner] " + host.error().text);
    return RunOutcome::Failed;
  }

  auto shell = std::make_unique<shell::headless::HeadlessShell>(std::move(data_folder));
  // No sign-in service: desktop_login checks its arguments and then answers
  // that sign-in is not available; nothing opens a browser.
  shell->set_handler(commands::make_invoke_handler({}));
  auto created = engine::AudioEngine::create(commands::shell_engine_services(shell->app(), std::move(host).value()));
  if (!created.ok()) {
    core::diagnostic("[command-runner] " + created.error().text);
    return RunOutcome::Failed;
  }
  std::shared_ptr<engine::AudioEngine> engine = std::move(created).value();
  shell->states().manage(engine);

  const std::shared_ptr<Recording> recording = shell->shared_recording();
  CallIds ids;
  LineWriter out(output);
  std::thread printer([&] { print_records(*recording, ids, out); });

  const CallId calls = run_requests(*shell, input, ids, out);
  const bool answered = recording->wait_answer_count(calls);
  if (!answered) core::diagnostic("[command-runner] calls still unanswered at the end of the input");

  // The engine's threads each hold a reference to it, so it is gone exactly
  // when they have all ended; the shell's registry holds one more.
  std::weak_ptr<engine::AudioEngine> engine_alive = engine;
  engine->shutdown();
  engine.reset();
  shell.reset();
  const auto limit = std::chrono::steady_clock::now() + kEngineEndLimit;
  while (!engine_alive.expired() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(kEngineEndPoll);
  }
  const bool ended = engine_alive.expired();
  if (!ended) core::diagnostic("[command-runner] the engine's threads did not end");

  recording->close();
  printer.join();
  return answered && ended ? RunOutcome::Finished : RunOutcome::Unanswered;
}

}  // namespace mirelon::tools
