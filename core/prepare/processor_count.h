#pragma once
// How many processors this process may use: its CPU affinity, bounded by the
// CPU quota of its control group (a container limited to two CPUs on a
// 64-core host must not start 8 decoders), and the worker count taken from
// it.

#include <cstdint>
#include <optional>

namespace mirelon::core {

// What the system tells about the processors of this process; none where it
// tells nothing.
struct ProcessorReadings {
  std::optional<std::uint64_t> affinity;      // processors in the CPU affinity mask
  std::optional<std::uint64_t> cgroup_limit;  // the control group's CPU quota, rounded up
};

// Any thread; never blocks. The processors in this process's CPU affinity
// mask (the online processors when the mask cannot be read), or none.
std::optional<std::uint64_t> affinity_cpu_count();

// Any thread; reads files.
ProcessorReadings read_processor_readings();

// The processors the readings allow: the smaller of the two that are known.
std::optional<std::uint64_t> available_processors(const ProcessorReadings& readings);

// Workers and decode permits for `processors`: two processors are left to the
// rest of the program (the render thread, the shell), with at least 2 and at
// most 8 workers; 4 when the count is unknown.
std::uint64_t worker_count_for(std::optional<std::uint64_t> processors);

// Any thread. worker_count_for(available_processors(read_processor_readings())),
// read once per process: the pools and the process's decode gate then agree
// for its whole life.
std::uint64_t decode_worker_count();

}  // namespace mirelon::core
