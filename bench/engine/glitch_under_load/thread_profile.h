#pragma once
// What the scheduler did with one thread of this process over a stretch of
// time, from /proc's counters: how often it ran, how long each run took, how
// long it waited for a CPU once woken, and how often it was put aside while
// it still had work. Two threads that do the same job under the same load
// should look alike here; where one waits longer, the scheduler, not the
// work, is why.

#include <cstdint>
#include <optional>
#include <string>

namespace mirelon::bench {

struct ThreadCounters {
  std::uint64_t cpu_ns = 0;       // time on a CPU
  std::uint64_t waiting_ns = 0;   // time runnable but waiting for a CPU
  std::uint64_t runs = 0;         // times it was given a CPU
  std::uint64_t voluntary = 0;    // switches away because it waited
  std::uint64_t preempted = 0;    // switches away while it still had work
};

// The id of this process's thread named `name`; none when there is none.
std::optional<int> find_thread(const std::string& name);

// The counters of this process's thread named `name`; none when there is no
// such thread or the kernel keeps no such counters.
std::optional<ThreadCounters> read_thread_counters(const std::string& name);
// The same for the thread whose /proc folder is `folder` ("/proc/P/task/T/"),
// of any process this one may read.
std::optional<ThreadCounters> read_task_counters(const std::string& folder);

// "name: R runs/s, C us on a CPU and W us waiting for one per run, P
// preempted/s" for the counters' growth over `seconds`.
std::string describe_thread_profile(const std::string& name, const ThreadCounters& before,
                                    const ThreadCounters& after, double seconds);

}  // namespace mirelon::bench
