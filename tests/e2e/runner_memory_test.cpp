// The command runner over a long run: it holds only the lines it has not
// printed yet and the ids of calls not yet answered, so tens of thousands of
// calls leave its resident size where it was.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/runner_checks.h"
#include "tests/e2e/runner_process.h"

namespace mirelon::test {
namespace {

// Answered before the first reading: what the first calls set up for good
// (the allocator's free lists, the engine's first state) is in both readings.
constexpr std::size_t kWarmUpCalls = 2000;
constexpr std::size_t kMeasuredCalls = 40000;
// A runner that kept each answer and each id grew by about 7 MB over the
// measured calls; one that keeps nothing per call stays well under this.
constexpr long kGrowthLimitKib = 1024;

// The resident size of a process, from its /proc status.
std::optional<long> resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // "VmRSS:	   12345 kB"
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return std::nullopt;
}

// AddressSanitizer keeps freed blocks out of use (256 MB of them by
// default), so a sanitized runner would grow by what it frees, not by what
// it keeps. The options the test was given carry over; other builds ignore
// the variable.
std::string asan_options_without_quarantine() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : "";
  return "ASAN_OPTIONS=" + options + "quarantine_size_mb=0";
}

// A synchronous call that touches no song: the cheapest answered request.
bool send_cheap_calls(RunnerProcess& runner, std::size_t first_id, std::size_t count) {
  for (std::size_t id = first_id; id < first_id + count; ++id) {
    if (!runner.send_line(R"({"id":)" + std::to_string(id) + R"(,"cmd":"native_audio_supported"})")) return false;
  }
  return true;
}

TEST(RunnerMemory, TensOfThousandsOfCallsLeaveTheRunnersSizeWhereItWas) {
  auto runner = start_runner({"--host", "null"}, {asan_options_without_quarantine()});
  ASSERT_NE(runner, nullptr);
  ASSERT_TRUE(send_cheap_calls(*runner, 1, kWarmUpCalls));
  ASSERT_TRUE(runner->wait_answers(kWarmUpCalls)) << runner->error_text();
  const std::optional<long> before = resident_kib(runner->pid());
  ASSERT_TRUE(before.has_value());

  const std::size_t calls = kWarmUpCalls + kMeasuredCalls;
  ASSERT_TRUE(send_cheap_calls(*runner, kWarmUpCalls + 1, kMeasuredCalls));
  ASSERT_TRUE(runner->wait_answers(calls)) << runner->error_text();
  const std::optional<long> after = resident_kib(runner->pid());
  ASSERT_TRUE(after.has_value());
  EXPECT_LE(*after - *before, kGrowthLimitKib) << "from " << *before << " KiB to " << *after << " KiB";
  std::printf("runner resident size: %ld KiB after %zu calls, %ld KiB after %zu\n", *before, kWarmUpCalls, *after,
              calls);

  // Every call was answered, the last under its own id.
  EXPECT_EQ(runner->wait_answer(calls), nlohmann::json::parse(R"({"id":)" + std::to_string(calls) + R"(,"ok":true})"));
  EXPECT_EQ(runner->finish(), 0) << runner->error_text();
}

}  // namespace
}  // namespace mirelon::test
