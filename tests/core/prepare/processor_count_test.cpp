// The worker count: from the processors the system gives the process (its
// CPU affinity, bounded by its control group's CPU quota) to the clamp, and
// the control group files read from a tree the test builds.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "core/prepare/cgroup_cpu_limit.h"
#include "core/prepare/prepare_stems.h"
#include "core/prepare/processor_count.h"
#include "tests/core/prepare/prepare_fixture.h"

namespace mirelon::core {
namespace {

// One case: a processor count, or nullopt when none could be read, and the worker count expected
// for it.
struct CountCase {
  std::optional<std::uint64_t> processors;
  std::uint64_t workers;
};

TEST(WorkerCount, LeavesTwoProcessorsFreeWithTwoToEightWorkers) {
  // Known counts keep two processors free and clamp the rest to 2..8. So 5 gives 3, 9 gives 7, and
  // 11 gives 9, clamped to 8. Counts 0 through 4 all give 2, so a small count must not wrap below
  // zero. An unknown count gives 4.
  const CountCase cases[] = {{std::nullopt, 4}, {0, 2}, {1, 2}, {2, 2}, {3, 2},  {4, 2},
                             {5, 3},            {8, 6}, {9, 7}, {10, 8}, {11, 8}, {128, 8}};
  for (const CountCase& c : cases) {
    // value_or(999) only labels the unknown case in a failure message.
    EXPECT_EQ(worker_count_for(c.processors), c.workers) << c.processors.value_or(999);
  }
}

// available_processors takes two optional counts. It answers the smaller of those present, the one
// present if only one is, and nullopt if neither is.
TEST(WorkerCount, TheTighterOfAffinityAndQuotaCounts) {
  EXPECT_EQ(available_processors({16, 4}), 4u);
  EXPECT_EQ(available_processors({3, 8}), 3u);
  EXPECT_EQ(available_processors({16, std::nullopt}), 16u);
  EXPECT_EQ(available_processors({std::nullopt, 6}), 6u);
  EXPECT_EQ(available_processors({}), std::nullopt);
}

TEST(WorkerCount, IsReadFromThisProcess) {
  // Ties the count decoded for this process to the same chain run by hand (readings, then the
  // tighter count, then the clamp), so both paths must agree.
  EXPECT_EQ(decode_worker_count(), worker_count_for(available_processors(read_processor_readings())));
  // The test expects the machine it runs on to report an affinity count.
  EXPECT_TRUE(affinity_cpu_count().has_value());
}

TEST(WorkerCount, APoolStartsOneThreadPerJobUpToItsWorkers) {
  struct Case {
    std::size_t workers, jobs, threads;
  };
  // Threads are the smaller of workers and jobs. With 0 workers and 5 jobs there is still 1
  // thread, and with no jobs there are none.
  for (const Case c : {Case{8, 3, 3}, Case{6, 20, 6}, Case{0, 5, 1}, Case{4, 0, 0}, Case{2, 2, 2}}) {
    EXPECT_EQ(decode_thread_count(c.workers, c.jobs), c.threads) << c.workers << " workers, " << c.jobs << " jobs";
  }
}

// A control-group tree: /proc/self/cgroup, /proc/self/mountinfo and the
// files of the groups, under a folder of the test's own.
class CgroupTree {
 public:
  void write(const std::string& path, const std::string& text) {
    // relative_path drops the leading root, so /proc/self/cgroup lands inside the test folder
    // rather than at the real /proc.
    const auto file = folder_.path() / std::filesystem::path(path).relative_path();
    // Parents are created first, since the ofstream below does not create folders.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  // cgroup_cpu_limit is handed the test folder as its root, so it reads the files this tree wrote.
  std::optional<std::uint64_t> limit() const { return cgroup_cpu_limit(folder_.path()); }

 private:
  test::TempFolder folder_;
};

// A mountinfo line with cgroup2 mounted at /sys/fs/cgroup from the hierarchy's root "/"; the
// fields after " - " give the filesystem type.
constexpr const char* kV2Mount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// A mixed layout: cpu,cpuacct and memory as v1 hierarchies under a tmpfs, plus a cgroup2 mount at
// unified. The v1 cases expect their quota from the cpu,cpuacct hierarchy.
constexpr const char* kV1Mounts =
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "33 31 0:30 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

// One case: a name for the test, the files to write as path and text, and the limit expected.
struct CgroupCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<std::uint64_t> limit;
};

// Lets googletest print a case by its name in failure output instead of its raw bytes.
void PrintTo(const CgroupCase& c, std::ostream* os) { *os << c.name; }

class CgroupLimitTest : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupLimitTest, ReadsTheTightestQuotaOnTheWayUp) {
  CgroupTree tree;
  for (const auto& [path, text] : GetParam().files) tree.write(path, text);
  EXPECT_EQ(tree.limit(), GetParam().limit);
}

// A quota is quota over period, rounded up: 250000/100000 gives 3, 20000/100000 gives 1, and v1
// 150000/100000 gives 2. Walking up the groups keeps the smallest, so a child at max under a
// parent at 2 gives 2. A mount whose root is the process's own group has its cpu.max at the mount
// point itself. In mountinfo, \040 is a space. A max or -1 quota, a missing tree, an unreadable
// number and a zero period each give no limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, CgroupLimitTest,
    ::testing::Values(
        CgroupCase{"v2_no_quota",
                   {{"/proc/self/cgroup", "0::/\n"},
                    {"/proc/self/mountinfo", kV2Mount},
                    {"/sys/fs/cgroup/cpu.max", "max 100000\n"}},
                   std::nullopt},
        CgroupCase{"v2_quota_rounds_up",
                   {{"/proc/self/cgroup", "0::/\n"},
                    {"/proc/self/mountinfo", kV2Mount},
                    {"/sys/fs/cgroup/cpu.max", "250000 100000\n"}},
                   3},
        CgroupCase{"v2_less_than_one_processor_is_one",
                   {{"/proc/self/cgroup", "0::/\n"},
                    {"/proc/self/mountinfo", kV2Mount},
                    {"/sys/fs/cgroup/cpu.max", "20000 100000\n"}},
                   1},
        CgroupCase{"v2_parent_tighter_than_child",
                   {{"/proc/self/cgroup", "0::/app.slice/mirelon.scope\n"},
                    {"/proc/self/mountinfo", kV2Mount},
                    {"/sys/fs/cgroup/app.slice/mirelon.scope/cpu.max", "max 100000\n"},
                    {"/sys/fs/cgroup/app.slice/cpu.max", "200000 100000\n"}},
                   2},
        CgroupCase{"v2_child_tighter_than_parent",
                   {{"/proc/self/cgroup", "0::/app.slice/mirelon.scope\n"},
                    {"/proc/self/mountinfo", kV2Mount},
                    {"/sys/fs/cgroup/app.slice/mirelon.scope/cpu.max", "50000 50000\n"},
                    {"/sys/fs/cgroup/app.slice/cpu.max", "400000 100000\n"}},
                   1},
        CgroupCase{"v2_mount_showing_only_the_container",
                   {{"/proc/self/cgroup", "0::/docker/abc\n"},
                    {"/proc/self/mountinfo",
                     "30 23 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
                    {"/sys/fs/cgroup/cpu.max", "400000 100000\n"}},
                   4},
        CgroupCase{"v2_mount_point_with_a_space",
                   {{"/proc/self/cgroup", "0::/\n"},
                    {"/proc/self/mountinfo", "30 23 0:26 / /cg\\040two rw - cgroup2 cgroup2 rw\n"},
                    {"/cg two/cpu.max", "300000 100000\n"}},
                   3},
        CgroupCase{"v1_quota",
                   {{"/proc/self/cgroup", "4:memory:/\n2:cpu,cpuacct:/batch\n0::/\n"},
                    {"/proc/self/mountinfo", kV1Mounts},
                    {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "150000\n"},
                    {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n"}},
                   2},
        CgroupCase{"v1_no_quota",
                   {{"/proc/self/cgroup", "2:cpu,cpuacct:/\n0::/\n"},
                    {"/proc/self/mountinfo", kV1Mounts},
                    {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
                    {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
                   std::nullopt},
        CgroupCase{"no_files", {}, std::nullopt},
        CgroupCase{"unreadable_quota",
                   {{"/proc/self/cgroup", "0::/\n"},
                    {"/proc/self/mountinfo", kV2Mount},
                    {"/sys/fs/cgroup/cpu.max", "lots 100000\n"}},
                   std::nullopt},
        CgroupCase{"zero_period",
                   {{"/proc/self/cgroup", "0::/\n"},
                    {"/proc/self/mountinfo", kV2Mount},
                    {"/sys/fs/cgroup/cpu.max", "100000 0\n"}},
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelon::core
