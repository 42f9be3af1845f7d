// desktop_transport: the page bridge's round trips against the same page's
// fetch of a `mirelon` asset of the same size, and how fast SIGTERM ends the
// program while a song plays and while it is idle. Run it under
// scripts/with-desktop:
//
//   scripts/with-desktop build/bench/desktop_transport
//
// Last line: desktop_transport: small_ratio A bulk_ratio B small_us C
// bulk_ms D quit_ms E idle_quit_ms F (ratios: bridge over fetch, lower is
// better; targets: ratios <= 1.5, quit_ms <= 300).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  pid_t pid = 0;
  std::string out_file;
};

Run start(const std::string& mode) {
  Run run;
  run.out_file = "/tmp/mirelon-transport-" + std::to_string(getpid()) + "-" + mode + ".out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, run.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = MIRELON_TRANSPORT_APP;
  std::vector<char*> argv = {program.data(), const_cast<char*>(mode.c_str()), nullptr};
  if (posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) run.pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

std::optional<nlohmann::json> wait_report(const Run& run) {
  const auto limit = Clock::now() + std::chrono::seconds(300);
  while (Clock::now() < limit) {
    std::ifstream in(run.out_file);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("REPORT ")) return nlohmann::json::parse(line.substr(7));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// SIGTERM, then the milliseconds until the process has ended.
double quit_ms(const Run& run) {
  const auto sent = Clock::now();
  kill(run.pid, SIGTERM);
  int status = 0;
  waitpid(run.pid, &status, 0);
  return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  Run measure = start("measure");
  const auto measured = wait_report(measure);
  if (!measured || measured->contains("failed")) {
    std::fprintf(stderr, "desktop_transport: the page did not report: %s\n", measured ? measured->dump().c_str() : "");
    return 1;
  }
  quit_ms(measure);
  const double small_ms = (*measured)["small"].get<double>();
  const double small_fetch_ms = (*measured)["smallFetch"].get<double>();
  const double bulk_ms = (*measured)["bulkCall"].get<double>();
  const double bulk_fetch_ms = (*measured)["bulkFetch"].get<double>();
  std::printf("round trip, native_audio_supported: %.1f us (fetch of 4 bytes: %.1f us)\n", small_ms * 1000,
              small_fetch_ms * 1000);
  std::printf("round trip, 10 MB native_push_stem_bytes: %.1f ms (fetch of 10 MB: %.1f ms)\n", bulk_ms, bulk_fetch_ms);

  std::vector<double> playing;
  std::vector<double> idle;
  for (int i = 0; i < 3; ++i) {
    for (const char* mode : {"play", "idle"}) {
      Run run = start(mode);
      const auto ready = wait_report(run);
      if (!ready || ready->contains("failed")) {
        std::fprintf(stderr, "desktop_transport: %s did not report: %s\n", mode, ready ? ready->dump().c_str() : "");
        kill(run.pid, SIGKILL);
        return 1;
      }
      (std::string(mode) == "play" ? playing : idle).push_back(quit_ms(run));
    }
  }
  std::printf("desktop_transport: small_ratio %.2f bulk_ratio %.2f small_us %.0f bulk_ms %.1f quit_ms %.0f "
              "idle_quit_ms %.0f\n",
              small_ms / small_fetch_ms, bulk_ms / bulk_fetch_ms, small_ms * 1000, bulk_ms, median_of(playing),
              median_of(idle));
  return 0;
}
