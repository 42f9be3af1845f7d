// The start-up planning and the loads: the thorough searches run in a child
// process and hold nothing a load needs, so a load that finds no plan of its
// size plans its own at once while they run.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/decode/fft_plan.h"
#include "core/decode/fft_rate_converter.h"
#include "core/decode/fft_search_process.h"
#include "core/decode/usual_conversions.h"
#include "tests/support/death_test_folder.h"

namespace mirelon::core {
namespace {

FftShape forward(std::size_t points) { return {points, FftDirection::kForward, FftPlacement::kOutOfPlace}; }

// The child the calling thread forked last, as the kernel lists it.
std::optional<pid_t> child_of_this_thread() {
  std::ifstream children("/proc/thread-self/children");
  pid_t child = 0;
  if (children >> child) return child;
  return std::nullopt;
}

// Whether a process runs at the lowest priority there is for it.
bool at_lowest_priority(pid_t process) {
  if (sched_getscheduler(process) == SCHED_IDLE) return true;
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(process)) == 19 && errno == 0;
}

// A death test's child (a fresh process that measures, where the test
// suites plan by estimate): the start-up planning on a new data folder runs
// its search, which stands still until the load has its converter; a load
// waiting for anything the search holds would never get it, and the search
// would never be let go.
[[noreturn]] void load_during_the_search(const std::filesystem::path& folder) {
  setenv("MIRELON_FFT_PLANNING", "measure", 1);
  std::latch searching(1);
  std::latch loaded(1);
  std::vector<FftSearchJob> asked;
  const FftSearch standing_search = [&](std::span<const FftSearchJob> jobs, const FftWisdomReceiver&,
                                        std::stop_token) {
    asked.assign(jobs.begin(), jobs.end());
    searching.count_down();
    loaded.wait();
    return FftSearchEnd::kStopped;
  };
  std::thread planning([&] { plan_usual_conversions(folder / "fft-wisdom", {}, standing_search); });
  searching.wait();
  const bool converter = FftRateConverter::create(48000, 44100).ok();
  loaded.count_down();
  planning.join();
  if (!converter) std::exit(1);
  // Both usual conversions' transforms, each once: measured first, then
  // patient.
  if (asked.size() != 8) std::exit(2);
  for (std::size_t job = 0; job < asked.size(); ++job) {
    if (asked[job].planning != (job < 4 ? FftPlanning::kMeasured : FftPlanning::kPatient)) std::exit(3);
    if (asked[job].shape != asked[job % 4].shape) std::exit(4);
    for (std::size_t other = 0; other < job % 4; ++other) {
      if (asked[other].shape == asked[job].shape) std::exit(5);
    }
  }
  std::exit(0);
}

class FftStartUpPlanning : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  const test::DeathTestFolder folder{"MIRELON_TEST_PLANNING_FOLDER", "mirelon-fft-planning"};
};

TEST_F(FftStartUpPlanning, ALoadDuringTheSearchPlansItsOwnWithoutWaitingForIt) {
  EXPECT_EXIT(load_during_the_search(folder.path()), testing::ExitedWithCode(0), "");
}

TEST(FftSearchProcess, HandsOverEachJobsWisdomFromAChildAtTheLowestPriority) {
  const FftSearchJob jobs[] = {{forward(40), FftPlanning::kMeasured}, {forward(56), FftPlanning::kPatient}};
  std::vector<std::string> wisdom;
  std::vector<bool> lowest;
  const FftSearchEnd end = search_fft_plans_in_child(
      jobs,
      [&](const std::string& text) {
        wisdom.push_back(text);
        const std::optional<pid_t> child = child_of_this_thread();
        lowest.push_back(child && at_lowest_priority(*child));
      },
      {});
  EXPECT_EQ(end, FftSearchEnd::kDone);
  ASSERT_EQ(wisdom.size(), 2u);
  EXPECT_EQ(lowest, (std::vector<bool>{true, true}));
  // Nothing of it is known here until adopted; then the plans come from it.
  EXPECT_FALSE(keep_fft_plan_from_wisdom(forward(56), FftPlanning::kPatient));
  for (const std::string& text : wisdom) {
    EXPECT_EQ(text.rfind("(fftw-", 0), 0u) << text;
    EXPECT_TRUE(adopt_fft_wisdom(text));
  }
  EXPECT_TRUE(keep_fft_plan_from_wisdom(forward(40), FftPlanning::kMeasured));
  EXPECT_TRUE(keep_fft_plan_from_wisdom(forward(56), FftPlanning::kPatient));
  EXPECT_FALSE(adopt_fft_wisdom("(not wisdom)"));
}

class FftSearchStop : public testing::Test {
 protected:
  std::stop_source stop;
};

TEST_F(FftSearchStop, EndsTheChildsSearchAtOnce) {
  // The second job is a patient search of seconds; it is stopped as soon
  // as the first job's wisdom is in.
  const FftSearchJob jobs[] = {{forward(24), FftPlanning::kMeasured},
                               {forward(std::size_t{1} << 15), FftPlanning::kPatient}};
  int received = 0;
  const FftSearchEnd end = search_fft_plans_in_child(
      jobs,
      [&](const std::string&) {
        ++received;
        stop.request_stop();
      },
      stop.get_token());
  EXPECT_EQ(end, FftSearchEnd::kStopped);
  EXPECT_EQ(received, 1);
  EXPECT_EQ(child_of_this_thread(), std::nullopt);  // reaped

  // Stopped before it starts: no child at all.
  EXPECT_EQ(search_fft_plans_in_child(jobs, [](const std::string&) {}, stop.get_token()), FftSearchEnd::kStopped);
}

}  // namespace
}  // namespace mirelon::core
