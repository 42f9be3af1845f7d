/*
 * Starts a headless Weston compositor for a test, with its own runtime folder and Wayland socket,
 * and ends it when the object is destroyed. The constructor spawns the compositor with its output
 * going to a log file, then polls until the socket appears, failing if the child exits first or if
 * a time limit passes. environment() gives the variables a child process needs to reach this
 * display.
 */
#include "tests/desktop/headless_weston.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "tests/support/child_environment.h"
#include "tests/support/temp_folder.h"


namespace mirelon::test {
namespace {

// The socket's name inside the runtime folder; environment() passes it on as WAYLAND_DISPLAY.
constexpr const char* kSocket = "mirelon-test-wayland";
// How long the constructor waits for the socket before it gives up.
constexpr auto kStartLimit = std::chrono::seconds(20);

}  // namespace

HeadlessWeston::HeadlessWeston(const std::filesystem::path& folder)
    : runtime_(folder / "wayland-runtime"), log_(folder / "weston.log") {
  std::error_code ignored;
  std::filesystem::create_directories(runtime_, ignored);
  ::chmod(runtime_.c_str(), 0700);

  // The child gets the test's environment with XDG_RUNTIME_DIR pointing at the private folder
  // where it opens its socket.
  std::vector<std::string> variables = environment_with({"XDG_RUNTIME_DIR=" + runtime_.string()});
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string socket_option = std::string("--socket=") + kSocket;
  std::vector<const char*> argv = {"weston", "--backend=headless-backend.so", "--use-pixman",
                                   socket_option.c_str(), "--idle-time=0", nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to the log, truncated on each start, and standard error is duplicated
  // onto it, so read_file(log_) can quote what the compositor printed.
  posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned =
      posix_spawnp(&pid_, "weston", &actions, nullptr, const_cast<char* const*>(argv.data()), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // pid_ stays 0 on failure, so the destructor has nothing to stop.
  if (spawned != 0) {
    pid_ = 0;
    failure_ = std::string("weston could not be started (is it installed? scripts/install-deps adds it): ") +
               std::strerror(spawned);
    return;
  }
  const std::filesystem::path socket = runtime_ / kSocket;
  const auto limit = std::chrono::steady_clock::now() + kStartLimit;
  while (!std::filesystem::exists(socket, ignored)) {
    int status = 0;
    // Reaping here sets pid_ to 0, so the destructor does not signal a process that is gone.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      failure_ = "weston ended before it opened its socket: " + read_file(log_);
      return;
    }
    // On timeout pid_ is left set, so the destructor still ends the child.
    if (std::chrono::steady_clock::now() > limit) {
      failure_ = "weston opened no socket in 20 s: " + read_file(log_);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// SIGTERM and then a blocking wait, so no child outlives the object.
HeadlessWeston::~HeadlessWeston() {
  if (pid_ == 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

// Points GDK at Wayland and at this socket and runtime folder.
std::vector<std::string> HeadlessWeston::environment() const {
  return {"GDK_BACKEND=wayland", std::string("WAYLAND_DISPLAY=") + kSocket, "XDG_RUNTIME_DIR=" + runtime_.string(),
          "DISPLAY"};
}

}  // namespace mirelon::test
