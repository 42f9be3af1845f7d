#pragma once
// CPU time of this process and of its web processes, read from /proc: what a
// benchmark of a window's cost at rest compares over a stretch of wall time.

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>

namespace mirelon::bench {

// CPU seconds (user and system, all threads) each process has used so far,
// by process id.
using CpuSeconds = std::map<pid_t, double>;

// The CPU seconds of one process; none when it has gone.
double process_cpu_seconds(pid_t pid);

// Every descendant of `ancestor` whose name is `name` (as /proc/PID/comm
// has it: at most 15 characters), with its CPU seconds. A web view's page
// runs in such a process: "WebKitWebProces".
CpuSeconds descendants_named(pid_t ancestor, std::string_view name);

// CPU seconds of each thread of a process, summed by thread name.
std::map<std::string, double> thread_cpu_seconds(pid_t pid);

// Whether a thread of this process is named `name`.
bool has_thread_named(std::string_view name);

// The CPU seconds used between two readings: processes that are in both
// count their difference, processes that appeared count from zero, and
// processes that ended count nothing (their last part is lost).
double used_between(const CpuSeconds& before, const CpuSeconds& after);

}  // namespace mirelon::bench
