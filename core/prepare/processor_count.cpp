/*
 * Reads how many processors the process may use and turns that into a decode worker count,
 * computed once per process. The affinity mask is read with a growing mask size, falling back to
 * the online processor count. That reading is bounded by the control group's limit. Two processors
 * are then left free, and the result is clamped between 2 and 8.
 */
#include "core/prepare/processor_count.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/prepare/cgroup_cpu_limit.h"

namespace mirelon::core {
namespace {

constexpr std::uint64_t kUnknownProcessorsWorkers = 4;
// With 6 processors, 6 − 2 = 4 workers; with 1, the spare count is 0 and is clamped up to 2; with
// 64, 62 is clamped down to 8.
constexpr std::uint64_t kProcessorsLeftFree = 2;
constexpr std::uint64_t kMinWorkers = 2;
constexpr std::uint64_t kMaxWorkers = 8;

}  // namespace

std::optional<std::uint64_t> affinity_cpu_count() {
  // The mask's size is not known in advance on hosts with many processors:
  // grow it until the kernel accepts it.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    // A mask too small for the host's processors fails with EINVAL. The loop then doubles it, up
    // to 1 << 20 processors.
    const int got = sched_getaffinity(0, size, set);
    const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got == 0 && count > 0) return static_cast<std::uint64_t>(count);
    // Any other error stops the growth and falls back to sysconf.
    if (got != 0 && errno != EINVAL) break;
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<std::uint64_t>(online);
  return std::nullopt;
}

ProcessorReadings read_processor_readings() { return {affinity_cpu_count(), cgroup_cpu_limit()}; }

std::optional<std::uint64_t> available_processors(const ProcessorReadings& readings) {
  // For example, affinity 16 with a limit of 2 gives 2; if only one reading is known, that one is
  // used.
  if (readings.affinity && readings.cgroup_limit) return std::min(*readings.affinity, *readings.cgroup_limit);
  return readings.affinity ? readings.affinity : readings.cgroup_limit;
}

std::uint64_t worker_count_for(std::optional<std::uint64_t> processors) {
  if (!processors) return kUnknownProcessorsWorkers;
  const std::uint64_t spare = *processors < kProcessorsLeftFree ? 0 : *processors - kProcessorsLeftFree;
  return std::clamp(spare, kMinWorkers, kMaxWorkers);
}

std::uint64_t decode_worker_count() {
  // The static is initialised once, even with concurrent first callers, so every pool and the
  // process's gate see the same count.
  static const std::uint64_t count = worker_count_for(available_processors(read_processor_readings()));
  return count;
}

}  // namespace mirelon::core
