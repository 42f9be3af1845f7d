/*
 * Reads a thread's scheduler counters from /proc and turns two readings into rates. find_thread
 * picks a thread of this process by its comm name. read_task_counters takes CPU time, waiting time
 * and runs from schedstat, and the two switch counts from status. describe_thread_profile formats
 * the growth from a before reading to an after one.
 */
#include "bench/engine/glitch_under_load/thread_profile.h"

#include <dirent.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace mirelon::bench {
std::optional<int> find_thread(const std::string& name) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return std::nullopt;
  std::optional<int> found;
  while (const dirent* entry = ::readdir(tasks)) {
    const std::string tid = entry->d_name;
    if (tid == "." || tid == "..") continue;
    std::ifstream comm("/proc/self/task/" + tid + "/comm");
    std::string comm_name;
    std::getline(comm, comm_name);
    // The kernel cuts comm to 15 characters, so a longer `name` never matches. With duplicate
    // names, the first thread listed wins.
    if (comm_name == name) {
      found = std::stoi(tid);
      break;
    }
  }
  ::closedir(tasks);
  return found;
}

std::optional<ThreadCounters> read_thread_counters(const std::string& name) {
  const auto tid = find_thread(name);
  if (!tid) return std::nullopt;
  return read_task_counters("/proc/self/task/" + std::to_string(*tid) + "/");
}

std::optional<ThreadCounters> read_task_counters(const std::string& folder) {
  ThreadCounters counters;
  std::ifstream schedstat(folder + "schedstat");
  // Without schedstat the reading fails. Missing lines in status only leave those two counts at
  // zero.
  if (!(schedstat >> counters.cpu_ns >> counters.waiting_ns >> counters.runs)) return std::nullopt;
  std::ifstream status(folder + "status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "voluntary_ctxt_switches:") fields >> counters.voluntary;
    if (key == "nonvoluntary_ctxt_switches:") fields >> counters.preempted;
  }
  return counters;
}

std::string describe_thread_profile(const std::string& name, const ThreadCounters& before,
                                    const ThreadCounters& after, double seconds) {
  const auto runs = static_cast<double>(after.runs - before.runs);
  // Zero runs gives zero per-run figures instead of a division by zero. Example: 4800 runs and
  // 240,000,000 ns on a CPU over 60 s give 80 runs/s and 50 us per run.
  const double per_run = runs > 0 ? 1.0 / runs : 0.0;
  return fmt::format("{}: {:.1f} runs/s, {:.0f} us on a CPU and {:.0f} us waiting for one per run, {:.2f} preempted/s",
                     name, runs / seconds, static_cast<double>(after.cpu_ns - before.cpu_ns) * per_run / 1000.0,
                     static_cast<double>(after.waiting_ns - before.waiting_ns) * per_run / 1000.0,
                     static_cast<double>(after.preempted - before.preempted) / seconds);
}

}  // namespace mirelon::bench
