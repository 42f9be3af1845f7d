#pragma once
// mirelon-command-runner as a child process, spoken to over pipes: request
// lines go to its standard input, and two reader threads collect its output
// lines (parsed as JSON) and its standard error. Every wait is bounded.
//
//   auto runner = RunnerProcess::start({"--host", "null"});
//   auto answer = runner->call(1, "native_warmup");          // {"id":1,"ok":null}
//   runner->wait_line([](const nlohmann::json& line) { ... });
//   EXPECT_EQ(runner->finish(), 0);                          // input closed, exit status

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace mirelon::test {

// Generous: the runner under the sanitizers on a loaded machine. It bounds
// failures only; a passing test never comes near it.
inline constexpr std::chrono::seconds kRunnerWaitLimit{60};

class RunnerProcess {
 public:
  // Starts the runner with `args` and this process's environment, where
  // each "NAME=value" of `environment` replaces or adds its variable; null,
  // with the reason in `why`, when it cannot be started.
  static std::unique_ptr<RunnerProcess> start(const std::vector<std::string>& args, std::string& why,
                                              const std::vector<std::string>& environment = {});
  // Closes the input and waits for the exit (bounded); kills a runner that
  // does not end.
  ~RunnerProcess();
  RunnerProcess(const RunnerProcess&) = delete;
  RunnerProcess& operator=(const RunnerProcess&) = delete;

  // Writes one line (a line break is added). False once the input is closed.
  bool send_line(std::string_view line);
  bool send(const nlohmann::json& request) { return send_line(request.dump()); }

  // The first output line for which `holds` is true, waiting for it.
  std::optional<nlohmann::json> wait_line(const std::function<bool(const nlohmann::json&)>& holds) const;
  // Waits until `holds(lines so far)`; false after the wait limit.
  bool wait_until(const std::function<bool(const std::vector<nlohmann::json>&)>& holds) const;
  // The answer line of the request with this id.
  std::optional<nlohmann::json> wait_answer(const nlohmann::json& id) const;
  // Waits until `count` answer lines (not counting rejected request lines)
  // have come; false after the wait limit. Cheap for many thousands.
  bool wait_answers(std::size_t count) const;
  // Sends {"id", "cmd", "args"} and waits for its answer line.
  std::optional<nlohmann::json> call(const nlohmann::json& id, std::string_view command,
                                     const nlohmann::json& args = nlohmann::json::object());

  // Every output line so far, parsed; a line that is not JSON is kept as a
  // JSON string holding its text (and fails the protocol tests).
  std::vector<nlohmann::json> lines() const;
  // The same lines as the runner wrote them (key order kept).
  std::vector<std::string> texts() const;
  // The payloads of the events of that name so far.
  std::vector<nlohmann::json> events(std::string_view name) const;
  std::string error_text() const;
  // The runner's process id, for reading its /proc entries.
  pid_t pid() const { return pid_; }

  // Closes the input and waits for the runner to exit and its output to
  // end; the exit status, or none when it had to be killed or died of a
  // signal.
  std::optional<int> finish();

 private:
  RunnerProcess() = default;
  void read_output(int fd);
  void read_errors(int fd);

  pid_t pid_ = -1;
  int input_fd_ = -1;
  std::optional<int> exit_status_;
  bool finished_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<nlohmann::json> lines_;
  std::vector<std::string> texts_;
  std::string errors_;
  std::size_t answer_lines_ = 0;
  bool output_ended_ = false;

  std::thread output_reader_;
  std::thread error_reader_;
};

}  // namespace mirelon::test
