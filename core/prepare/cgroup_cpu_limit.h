#pragma once
// The CPU quota of this process's control group, as a processor count.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace mirelon::core {

// Any thread; reads files. The processors that the CPU quota of this
// process's control group allows (the tightest quota on the way from its own
// group up to the hierarchy's root, rounded up to a whole processor), or none
// without a quota. cgroup v2 (cpu.max) and v1 (cpu.cfs_quota_us with
// cpu.cfs_period_us) are both read, through /proc/self/cgroup and
// /proc/self/mountinfo; `root` is prefixed to every path read (tests build a
// tree of their own).
std::optional<std::uint64_t> cgroup_cpu_limit(const std::filesystem::path& root = "/");

}  // namespace mirelon::core
