#include "core/decode/fft_search_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

namespace mirelon::core {
namespace {

// The child writes each job's wisdom here: its length (8 bytes, this
// machine's order) and its text.
constexpr int kChildWisdomFd = 3;

// Wisdom longer than this is no wisdom of the few sizes searched (a few
// kilobytes).
constexpr std::uint64_t kMaxWisdomBytes = std::uint64_t{1} << 20;

// As ps and top show the child.
constexpr char kChildName[] = "mirelon-fft";

enum ChildExit : int { kSearched = 0, kOrphaned = 10, kCannotPlan = 11, kCannotWrite = 12 };

class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const noexcept { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool write_all(int fd, const void* data, std::size_t size) noexcept {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// False at the end of the pipe (the child ended or was killed) or on an
// error.
bool read_all(int fd, void* data, std::size_t size) noexcept {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// One job's wisdom; none once the child has nothing more to say.
std::optional<std::string> read_wisdom(int fd) {
  std::uint64_t size = 0;
  if (!read_all(fd, &size, sizeof size) || size == 0 || size > kMaxWisdomBytes) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!read_all(fd, text.data(), text.size())) return std::nullopt;
  return text;
}

// The search takes whatever CPU nobody else wants: on a machine of two
// cores it must never slow playback or the window.
void lower_to_idle_priority() noexcept {
  const sched_param parameters{};
  if (::sched_setscheduler(0, SCHED_IDLE, &parameters) == 0) return;
  (void)::setpriority(PRIO_PROCESS, 0, 19);
}

// Only the pipe stays open, on kChildWisdomFd, and the standard streams on
// /dev/null: a socket or pipe the parent closes closes for its peer then,
// not when this child ends.
void keep_only_the_pipe(int wisdom_fd) noexcept {
  if (wisdom_fd != kChildWisdomFd && ::dup2(wisdom_fd, kChildWisdomFd) < 0) ::_exit(kCannotWrite);
  const int nothing = ::open("/dev/null", O_RDWR);
  if (nothing >= 0) {
    for (int standard = 0; standard <= 2; ++standard) (void)::dup2(nothing, standard);
  }
  (void)::close_range(kChildWisdomFd + 1, ~0U, 0);
}

// The forked child, alone in its process: FFTW's planner is its own.
[[noreturn]] void search_in_child(int wisdom_fd, pid_t parent, std::span<const FftSearchJob> jobs) noexcept {
  // Killed when the thread that forked it ends, and so with the process.
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(kOrphaned);
  (void)::prctl(PR_SET_NAME, kChildName);
  lower_to_idle_priority();
  keep_only_the_pipe(wisdom_fd);
  for (const FftSearchJob& job : jobs) {
    const std::string wisdom = search_fft_wisdom(job.shape, job.planning);
    if (wisdom.empty()) ::_exit(kCannotPlan);
    const std::uint64_t size = wisdom.size();
    if (!write_all(kChildWisdomFd, &size, sizeof size) || !write_all(kChildWisdomFd, wisdom.data(), wisdom.size())) {
      ::_exit(kCannotWrite);
    }
  }
  ::_exit(kSearched);
}

}  // namespace

FftSearchEnd search_fft_plans_in_child(std::span<const FftSearchJob> jobs, const FftWisdomReceiver& receive,
                                       std::stop_token stop) {
  if (jobs.empty()) return FftSearchEnd::kDone;
  if (stop.stop_requested()) return FftSearchEnd::kStopped;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return FftSearchEnd::kFailed;
  Descriptor read_end(ends[0]);
  Descriptor write_end(ends[1]);
  const pid_t parent = ::getpid();
  const pid_t child = fork_with_fft_planner_whole();
  if (child == 0) search_in_child(write_end.get(), parent, jobs);
  write_end.reset();  // the child's copy is the only writer: its end is the pipe's end
  if (child < 0) return FftSearchEnd::kFailed;

  std::size_t received = 0;
  {
    // Runs on the thread that asks to stop (or here, when it already has).
    // The child is not reaped before this callback is gone, so its process
    // id cannot belong to another process meanwhile.
    const std::stop_callback kill_child(stop, [child] { (void)::kill(child, SIGKILL); });
    try {
      while (received < jobs.size()) {
        std::optional<std::string> wisdom = read_wisdom(read_end.get());
        if (!wisdom) break;
        receive(*wisdom);
        ++received;
      }
    } catch (const std::exception&) {
      // Out of memory: taken as a failed search.
    }
  }
  if (received < jobs.size()) (void)::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (received == jobs.size()) return FftSearchEnd::kDone;
  return stop.stop_requested() ? FftSearchEnd::kStopped : FftSearchEnd::kFailed;
}

}  // namespace mirelon::core
