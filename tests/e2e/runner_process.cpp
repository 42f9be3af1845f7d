/*
 * Starts the runner executable as a child process with three pipes wired to its standard input,
 * output and error, and hands the two read ends to threads that split the bytes into lines. The
 * output thread parses each line as JSON, keeping text that is not JSON as a JSON string, and
 * counts answer lines. The error thread appends text. Both threads wake waiters through one
 * condition variable, and all shared state sits behind one mutex. Every wait is capped by
 * kRunnerWaitLimit and also ends early once the output has closed. finish closes the input, reaps
 * the child (killing it after the limit) and joins the readers; the destructor calls it.
 */
#include "tests/e2e/runner_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child_environment.h"

namespace mirelon::test {
namespace {

// The pause between non-blocking waitpid checks in finish, so the 60 s limit allows about 6000
// checks.
constexpr std::chrono::milliseconds kExitPoll{10};

// Pipe ends the child must not inherit beyond its own three.
bool make_pipe(int (&fds)[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

// Leaves -1 behind, so a second call on the same descriptor does nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Feeds `fd`'s bytes to `on_line` one line at a time until the end.
template <class OnLine>
void read_lines(int fd, OnLine on_line) {
  // Holds the bytes after the last line break from one read to the next, since a line can span
  // several reads.
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero is end of file; any error other than EINTR also ends the loop.
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    // Hands over every complete line in the buffer: "a\nb" delivers "a" and keeps "b" for the next
    // read. The view points into `pending`, so `on_line` must copy what it keeps before returning.
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      on_line(std::string_view(pending).substr(start, end - start));
    }
    // Drops the delivered lines and keeps only the unterminated tail.
    pending.erase(0, start);
  }
  // A last line without a line break is still delivered once the pipe ends.
  if (!pending.empty()) on_line(pending);
  ::close(fd);
}

// An answer carries an id. A rejected-line report also carries "line", so it is left out of the
// count that wait_answers relies on.
bool is_answer_line(const nlohmann::json& line) {
  return line.is_object() && line.contains("id") && !line.contains("line");
}

}  // namespace

std::unique_ptr<RunnerProcess> RunnerProcess::start(const std::vector<std::string>& args, std::string& why,
                                                    const std::vector<std::string>& environment) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps every pipe end out of the child except the copies made below.
  if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) {
    why = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 in the child clears close-on-exec on the new descriptor, so only 0, 1 and 2 survive the
  // exec while the original pipe ends are closed.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  // argv[0] is the runner path fixed at build time, followed by the caller's arguments.
  std::vector<std::string> argv_text{MIRELON_COMMAND_RUNNER_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers point into argv_text, which must stay alive and unchanged until posix_spawn
  // returns.
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envp_text = environment_with(environment);
  std::vector<char*> envp;
  for (std::string& entry : envp_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::unique_ptr<RunnerProcess> runner(new RunnerProcess());
  const int spawned = ::posix_spawn(&runner->pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The parent drops the child's ends before checking the result. Without this, the readers would
  // never see end of file when the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    // posix_spawn returns its error number instead of setting errno, hence strerror(spawned).
    why = std::string("posix_spawn ") + argv[0] + ": " + std::strerror(spawned);
    return nullptr;
  }
  runner->input_fd_ = in[1];
  // The threads hold a raw pointer, so the destructor must join them before the object is freed.
  runner->output_reader_ = std::thread([r = runner.get(), fd = out[0]] { r->read_output(fd); });
  runner->error_reader_ = std::thread([r = runner.get(), fd = err[0]] { r->read_errors(fd); });
  return runner;
}

RunnerProcess::~RunnerProcess() {
  finish();
  // finish returns before joining when it had to kill the runner, so the threads are joined here;
  // the dead child's pipes end, which lets the joins finish.
  if (output_reader_.joinable()) output_reader_.join();
  if (error_reader_.joinable()) error_reader_.join();
}

void RunnerProcess::read_output(int fd) {
  read_lines(fd, [this](std::string_view text) {
    // With exceptions off, invalid JSON comes back discarded and is replaced by the raw text as a
    // JSON string.
    nlohmann::json line = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (line.is_discarded()) line = std::string(text);
    std::lock_guard lock(mutex_);
    // Counting here lets wait_answers wait on a number instead of rescanning thousands of lines.
    if (is_answer_line(line)) ++answer_lines_;
    lines_.push_back(std::move(line));
    // texts_ stays index-aligned with lines_: same order, same count.
    texts_.emplace_back(text);
    changed_.notify_all();
  });
  std::lock_guard lock(mutex_);
  // Lets every wait stop early once no more lines can come.
  output_ended_ = true;
  changed_.notify_all();
}

void RunnerProcess::read_errors(int fd) {
  read_lines(fd, [this](std::string_view text) {
    std::lock_guard lock(mutex_);
    errors_.append(text);
    // Each line gets back the break that read_lines stripped.
    errors_.push_back('\n');
  });
}

bool RunnerProcess::send_line(std::string_view line) {
  // finish sets input_fd_ to -1 when it closes the input.
  if (input_fd_ < 0) return false;
  std::string text(line);
  text.push_back('\n');
  std::size_t sent = 0;
  // Loops because a pipe write may take only part of the text.
  while (sent < text.size()) {
    const ssize_t wrote = ::write(input_fd_, text.data() + sent, text.size() - sent);
    if (wrote < 0 && errno == EINTR) continue;
    // Any other error, or a zero-byte write, ends the send as false.
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool RunnerProcess::wait_until(const std::function<bool(const std::vector<nlohmann::json>&)>& holds) const {
  std::unique_lock lock(mutex_);
  // The wait also stops when the output ends, so holds is checked once more. Output ended without
  // a match gives false; a match gives true.
  return changed_.wait_for(lock, kRunnerWaitLimit, [&] { return holds(lines_) || output_ended_; }) &&
         holds(lines_);
}

std::optional<nlohmann::json> RunnerProcess::wait_line(const std::function<bool(const nlohmann::json&)>& holds) const {
  std::optional<nlohmann::json> found;
  // Runs under the mutex and rescans all lines from the first on each wake-up, so `found` is the
  // earliest matching line.
  wait_until([&](const std::vector<nlohmann::json>& lines) {
    for (const nlohmann::json& line : lines) {
      if (holds(line)) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<nlohmann::json> RunnerProcess::wait_answer(const nlohmann::json& id) const {
  return wait_line([&](const nlohmann::json& line) {
    // Also matches a rejected-line report that carries this id along with "line".
    return line.is_object() && line.contains("id") && line["id"] == id;
  });
}

bool RunnerProcess::wait_answers(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // The wait's own result is ignored; the count is read again under the lock.
  changed_.wait_for(lock, kRunnerWaitLimit, [&] { return answer_lines_ >= count || output_ended_; });
  return answer_lines_ >= count;
}

std::optional<nlohmann::json> RunnerProcess::call(const nlohmann::json& id, std::string_view command,
                                                  const nlohmann::json& args) {
  // Once the input is closed, send fails and nothing is waited for.
  if (!send({{"id", id}, {"cmd", command}, {"args", args}})) return std::nullopt;
  return wait_answer(id);
}

std::vector<nlohmann::json> RunnerProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> RunnerProcess::texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

std::vector<nlohmann::json> RunnerProcess::events(std::string_view name) const {
  std::vector<nlohmann::json> payloads;
  // lines() returns a copy taken under the lock, so the scan runs without holding it.
  for (const nlohmann::json& line : lines()) {
    // Lines without an "event" key compare as "" and are skipped.
    if (line.is_object() && line.value("event", "") == name) payloads.push_back(line["payload"]);
  }
  return payloads;
}

std::string RunnerProcess::error_text() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

std::optional<int> RunnerProcess::finish() {
  // A second call returns the first result, which stays empty if the runner was killed.
  if (finished_) return exit_status_;
  finished_ = true;
  // Closing the input is how the runner learns that no more requests will come.
  close_fd(input_fd_);
  int status = 0;
  const auto limit = std::chrono::steady_clock::now() + kRunnerWaitLimit;
  pid_t ended = 0;
  // waitpid with WNOHANG returns 0 while the child runs, its pid once reaped and -1 on error; the
  // loop stops on either of the last two or at the limit.
  while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(kExitPoll);
  }
  // After SIGKILL, the blocking waitpid reaps the child so it does not linger as a zombie.
  if (ended == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    return std::nullopt;
  }
  // A waitpid error or a death by signal leaves exit_status_ empty.
  if (ended == pid_ && WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
  // The output ends with the process; the readers finish on their own.
  if (output_reader_.joinable()) output_reader_.join();
  if (error_reader_.joinable()) error_reader_.join();
  return exit_status_;
}

}  // namespace mirelon::test
