/*
 * Starts a pulseaudio daemon as a child process that uses a temporary folder as its home, runtime,
 * state and config, and listens only on a native-protocol socket inside it. It then polls that
 * socket until it accepts a connection, the child exits, or kPulseTimeout passes. The child's
 * environment drops the session's PulseAudio, XDG, HOME and D-Bus entries and replaces them with
 * paths in the folder. Stopping sends SIGTERM, waits up to kStopLimit, then sends SIGKILL. pid_ is
 * -1 whenever there is no child left to signal or reap.
 */
#include "tests/engine/output/private_pulse_server.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/output/pulse_connection.h"

namespace mirelon::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 10ms;
// How long the daemon may take to end before it is killed.
constexpr auto kStopLimit = 3s;

// The environment's entries that would make the daemon share anything with
// the user's server or session, left out of its environment.
bool shared_with_the_session(std::string_view entry) {
  // These are prefix matches: "PULSE_" covers every variable of that family, while the others end
  // in "=" so that only that exact name matches.
  for (std::string_view name : {"PULSE_", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "HOME=", "DBUS_SESSION_BUS_ADDRESS="}) {
    if (entry.starts_with(name)) return true;
  }
  return false;
}

bool accepts_connections(const std::string& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than sun_path, so the zeroed address keeps its terminator; a
  // longer path is cut short.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  // A successful connect means the daemon is listening; the probe socket is closed at once either
  // way.
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::unique_ptr<PrivatePulseServer> PrivatePulseServer::start(std::string& why) {
  // mkdtemp rewrites the six X's in place, so the template must be a writable array.
  char folder[] = "/tmp/mirelon-pulse-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    why = std::string("a folder for the daemon: ") + std::strerror(errno);
    return nullptr;
  }
  // From here on, any null return destroys `server`: its destructor stops a daemon that is still
  // running and removes the folder.
  std::unique_ptr<PrivatePulseServer> server(new PrivatePulseServer(folder, std::string(folder) + "/native"));
  const std::string& home = server->folder_;
  const std::string log = home + "/daemon.log";

  // No configuration, no session bus, no autospawn: only the socket and the
  // sinks the test loads.
  std::vector<std::string> arguments = {"pulseaudio",
                                        "--daemonize=no",
                                        "-n",
                                        "--exit-idle-time=-1",
                                        "--use-pid-file=no",
                                        "--log-target=stderr",
                                        "-L",
                                        "module-native-protocol-unix auth-anonymous=1 socket=" + server->socket_};
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!shared_with_the_session(*entry)) environment.emplace_back(*entry);
  }
  // Both runtime variables point at the same subfolder of the private home.
  for (const char* name : {"XDG_RUNTIME_DIR=", "PULSE_RUNTIME_PATH="}) environment.push_back(name + home + "/runtime");
  environment.push_back("PULSE_STATE_PATH=" + home + "/state");
  environment.push_back("XDG_CONFIG_HOME=" + home + "/config");
  environment.push_back("HOME=" + home);
  // argv and envp point into the strings of `arguments` and `environment`, which stay alive until
  // posix_spawnp has returned.
  std::vector<char*> argv, envp;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  for (std::string& entry : environment) envp.push_back(entry.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // stderr is duplicated from stdout, so the daemon's --log-target=stderr output lands in
  // daemon.log, which is read back into `why` on failure.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // posix_spawnp searches PATH for pulseaudio and returns an error number instead of setting
  // errno, hence strerror(spawned).
  const int spawned = posix_spawnp(&server->pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    server->pid_ = -1;
    why = std::string("pulseaudio: ") + std::strerror(spawned);
    return nullptr;
  }

  const auto limit = std::chrono::steady_clock::now() + engine::output::kPulseTimeout;
  while (!accepts_connections(server->socket_)) {
    int status = 0;
    // Reaping here both detects an early exit and clears the child. Setting pid_ to -1 keeps stop
    // from signalling an id that has already been reaped.
    if (::waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
      server->pid_ = -1;
      why = "pulseaudio ended at start: " + read_text(log);
      return nullptr;
    }
    if (std::chrono::steady_clock::now() > limit) {
      why = "pulseaudio took no connection in time: " + read_text(log);
      return nullptr;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  server->address_ = "unix:" + server->socket_;
  return server;
}

core::Status PrivatePulseServer::raise_main_thread(int priority) const {
  sched_param param{};
  param.sched_priority = priority;
  // The process id names its main thread.
  if (::sched_setscheduler(pid_, SCHED_FIFO, &param) != 0) {
    return core::fail(std::string("SCHED_FIFO for the daemon: ") + std::strerror(errno));
  }
  return {};
}

PrivatePulseServer::~PrivatePulseServer() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void PrivatePulseServer::stop() {
  if (pid_ < 0) return;
  (void)::kill(pid_, SIGTERM);
  const auto limit = std::chrono::steady_clock::now() + kStopLimit;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs; a reaped child or an error ends
  // the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      (void)::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  pid_ = -1;
}

}  // namespace mirelon::test
