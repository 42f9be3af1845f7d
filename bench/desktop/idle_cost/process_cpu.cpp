/*
 * Reads CPU use and parentage from /proc. Each reading parses a stat line into a parent id and
 * user-plus-system seconds. descendants_named first maps every numbered process to its parent,
 * then keeps the ones below the ancestor whose name matches. thread_cpu_seconds sums one process's
 * threads by name, and used_between subtracts two readings. Every reading is a snapshot, so a
 * process or thread that ends between two readings is missing from the later one.
 */
#include "bench/desktop/idle_cost/process_cpu.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace mirelon::bench {
namespace {

struct StatLine {
  pid_t parent = 0;
  double cpu_seconds = 0;
};

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// /proc/PID/stat: the fields after the name's closing parenthesis (the name
// may hold spaces and parentheses of its own): state, parent, ..., user
// time (14th field of the line) and system time (15th), in clock ticks.
std::optional<StatLine> read_stat_at(const std::filesystem::path& file) {
  const std::string line = first_line(file);
  // The last parenthesis closes the name, since the name itself may hold spaces and parentheses.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::vector<std::string> after_name;
  // Keeps only fields 3 to 15 of the line: the state first, the parent second, and the user and
  // system ticks last.
  for (std::string field; fields >> field && after_name.size() < 13;) after_name.push_back(field);
  if (after_name.size() < 13) return std::nullopt;
  StatLine stat;
  stat.parent = static_cast<pid_t>(std::stol(after_name[1]));
  const double ticks = std::stod(after_name[11]) + std::stod(after_name[12]);
  // For example, 250 user ticks and 50 system ticks at 100 ticks a second give 3.0 s.
  stat.cpu_seconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  return stat;
}

std::optional<StatLine> read_stat(pid_t pid) { return read_stat_at("/proc/" + std::to_string(pid) + "/stat"); }

std::optional<pid_t> pid_of(const std::filesystem::path& entry) {
  const std::string name = entry.filename().string();
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // Only names that are wholly a number pass, so "self" and "12a" are skipped.
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return pid;
}

}  // namespace

double process_cpu_seconds(pid_t pid) {
  const std::optional<StatLine> stat = read_stat(pid);
  return stat ? stat->cpu_seconds : 0;
}

CpuSeconds descendants_named(pid_t ancestor, std::string_view name) {
  std::map<pid_t, pid_t> parents;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::optional<pid_t> pid = pid_of(entry.path());
    if (!pid) continue;
    if (const std::optional<StatLine> stat = read_stat(*pid)) parents[*pid] = stat->parent;
  }
  CpuSeconds found;
  for (const auto& [pid, parent] : parents) {
    bool below = false;
    // Up the parents until the ancestor, the root or a process not seen.
    for (pid_t up = parent; up > 1 && !below; ) {
      below = up == ancestor;
      const auto next = parents.find(up);
      if (next == parents.end()) break;
      up = next->second;
    }
    if (!below || first_line("/proc/" + std::to_string(pid) + "/comm") != name) continue;
    found[pid] = process_cpu_seconds(pid);
  }
  return found;
}

std::map<std::string, double> thread_cpu_seconds(pid_t pid) {
  std::map<std::string, double> by_name;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const std::optional<pid_t> tid = pid_of(entry.path());
    if (!tid) continue;
    const std::optional<StatLine> stat = read_stat_at(entry.path() / "stat");
    // Threads that share a name add up into one entry.
    if (stat) by_name[first_line(entry.path() / "comm")] += stat->cpu_seconds;
  }
  return by_name;
}

bool has_thread_named(std::string_view name) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    if (first_line(entry.path() / "comm") == name) return true;
  }
  return false;
}

double used_between(const CpuSeconds& before, const CpuSeconds& after) {
  double used = 0;
  for (const auto& [pid, seconds] : after) {
    const auto earlier = before.find(pid);
    // For example, before {5: 2.0} and after {5: 2.5, 7: 0.3} give 0.5 + 0.3 = 0.8.
    used += seconds - (earlier != before.end() ? earlier->second : 0);
  }
  return used;
}

}  // namespace mirelon::bench
