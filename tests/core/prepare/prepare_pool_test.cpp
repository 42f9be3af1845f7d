// The worker pool: how many threads work at once, the order in which they
// claim jobs, the first failure, cancellation, the order of the outcomes and
// the progress reports.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <set>
#include <thread>

#include "tests/core/prepare/prepare_fixture.h"

namespace mirelon::test {
namespace {

using core::Error;
using core::ErrorCode;

// True only for a failure whose code is `Cancelled`.
bool is_cancelled(const core::PrepareStemsResult& result) {
  return !result.ok() && result.error().code == ErrorCode::Cancelled;
}

// Gives a one-line account of a result for assertion messages: "(prepared)", "(cancelled)", or
// "stem id: text", with "(no stem)" when the error names no stem.
std::string failure_text(const core::PrepareStemsResult& result) {
  if (result.ok()) return "(prepared)";
  if (is_cancelled(result)) return "(cancelled)";
  return result.error().stem_id.value_or("(no stem)") + ": " + result.error().text;
}

// Paths come in the order the server recorded them; `ClaimTest` reads `back()` as the newest
// request.
std::vector<std::string> request_paths(const HttpServer& server) {
  std::vector<std::string> paths;
  for (const HttpRequest& request : server.requests()) paths.push_back(request.path);
  return paths;
}

TEST_F(PrepareTest, AnEmptySongIsPreparedAtOnce) {
  HeldProgress progress(false);
  // Zero jobs with four workers succeeds with no outcomes and no progress calls.
  auto result = run({}, 4, progress.function());
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->empty());
  EXPECT_TRUE(progress.calls().empty());
}

struct ClaimCase {
  std::size_t jobs;
  std::size_t workers;
  // In every listed case this is the smaller of `jobs` and `workers`: {3,8}→3, {20,6}→6, {5,1}→1.
  std::size_t threads;  // working at once
};

// Prints the case in failure messages.
void PrintTo(const ClaimCase& c, std::ostream* os) {
  *os << c.jobs << " jobs, " << c.workers << " workers";
}

class ClaimTest : public PrepareTest, public ::testing::WithParamInterface<ClaimCase> {};

// Every worker finishing a stem is held in the progress function, so the
// workers working at once are exactly those held, and releasing one lets
// exactly one claim the next job.
TEST_P(ClaimTest, AsManyWorkersAsJobsUpToTheCountClaimInIndexOrder) {
  const ClaimCase c = GetParam();
  for (std::size_t i = 0; i < c.jobs; ++i) serve_stem(i, 0);
  const auto jobs = download_jobs(c.jobs);
  HeldProgress progress;

  // Starts as a failure so that a run which never assigns `result` cannot pass.
  core::PrepareStemsResult result = core::fail(core::cancelled_error());
  // The run goes on its own thread because its workers block in the progress function until this
  // thread releases them.
  std::thread loader([&] { result = run(jobs, c.workers, progress.function()); });

  // Each worker is held after its first stem, so exactly `c.threads` calls come and no further job
  // is claimed.
  progress.wait_for_calls(c.threads);
  std::vector<std::string> first;
  for (std::size_t i = 0; i < c.threads; ++i) first.push_back("/s" + std::to_string(i) + ".m4a");
  // The first requests are unordered because those workers start together.
  EXPECT_THAT(request_paths(server), ::testing::UnorderedElementsAreArray(first));

  // Each release frees one worker, which claims exactly the next job. For 20 jobs and 6 workers:
  // after 6 calls, releasing one gives call 7, and "/s6.m4a" becomes the newest request.
  for (std::size_t next = c.threads; next < c.jobs; ++next) {
    progress.release_one();
    progress.wait_for_calls(next + 1);
    const auto paths = request_paths(server);
    ASSERT_EQ(paths.size(), next + 1);
    EXPECT_EQ(paths.back(), "/s" + std::to_string(next) + ".m4a");
  }
  // Lets the still-held workers and any later calls through; without it `join` would wait forever.
  progress.release_all();
  loader.join();

  ASSERT_TRUE(result.ok()) << failure_text(result);
  EXPECT_EQ(result->size(), c.jobs);
  // Each stem was downloaded exactly once.
  EXPECT_EQ(server.request_count(), c.jobs);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClaimTest,
                         ::testing::Values(ClaimCase{3, 8, 3}, ClaimCase{20, 6, 6}, ClaimCase{5, 1, 1}),
                         [](const auto& info) {
                           // Names each case, e.g. "20_jobs_6_workers".
                           return std::to_string(info.param.jobs) + "_jobs_" +
                                  std::to_string(info.param.workers) + "_workers";
                         });

// With one worker the jobs run in order. Stem 0 is prepared and reported as 1 of 5; stem 1 gets a
// 404; stems 2 to 4 are not requested.
TEST_F(PrepareTest, TheFirstFailureStopsTheWorkersAndUnclaimedStemsAreNeverDownloaded) {
  for (std::size_t i = 0; i < 5; ++i) serve_stem(i, 0);
  server.answer_always("/s1.m4a", Answer::status(404));
  HeldProgress progress(false);

  auto result = run(download_jobs(5), 1, progress.function());

  ASSERT_FALSE(result.ok());
  // The error carries the failing stem's id, "stem-1".
  EXPECT_EQ(result.error(), (Error{"HTTP 404", ErrorCode::FetchFailed, "stem-1"}));
  EXPECT_THAT(request_paths(server), ::testing::ElementsAre("/s0.m4a", "/s1.m4a"));
  EXPECT_THAT(progress.calls(), ::testing::ElementsAre(std::pair<std::uint32_t, std::uint32_t>{1, 5}));
  // A failed download leaves no cache entry, and a stem that was never claimed has none either.
  EXPECT_FALSE(cached(url_of(1)));
  EXPECT_FALSE(cached(url_of(2)));
}

TEST_F(PrepareTest, OfTwoFailuresOnlyOneIsReturnedWhole) {
  server.answer_always("/s0.m4a", Answer::status(404));
  server.answer_always("/s1.m4a", Answer::status(503));

  // Both workers fail at about the same time, so which failure is returned depends on timing.
  auto result = run(download_jobs(2), 2);

  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), ::testing::AnyOf(Error{"HTTP 404", ErrorCode::FetchFailed, "stem-0"},
                                               Error{"HTTP 503", ErrorCode::FetchFailed, "stem-1"}));
}

TEST_F(PrepareTest, ARaisedTokenDownloadsNothing) {
  for (std::size_t i = 0; i < 3; ++i) serve_stem(i, 0);
  HeldProgress progress(false);
  // Raised before the run, so no worker starts a download or reports progress.
  cancel.cancel();

  auto result = run(download_jobs(3), 3, progress.function());

  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(is_cancelled(result));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(progress.calls().empty());
}

// The first stem stalls its worker, so the second is claimed by the other
// worker, whose download fails (usually before the token is raised, which
// cannot be waited for); either way the song is cancelled.
TEST_F(PrepareTest, CancellingWhileStemsDownloadWinsOverAFailure) {
  for (std::size_t i = 0; i < 5; ++i) serve_stem(i, 0);
  // Stem 0's first request gets no answer, so its worker stays inside the download.
  server.answer_next("/s0.m4a", {Answer::silent()});
  server.answer_always("/s1.m4a", Answer::status(404));

  core::PrepareStemsResult result = core::fail("not run");
  std::thread loader([&] { result = run(download_jobs(5), 2); });
  // Cancelling only after the stall is seen ensures one worker is mid-download when the token
  // rises.
  server.wait_for_stalls(1);
  cancel.cancel();
  loader.join();

  ASSERT_FALSE(result.ok());
  // The result is `Cancelled` even when stem 1's 404 arrived first.
  EXPECT_TRUE(is_cancelled(result)) << failure_text(result);
  // No worker claimed another stem: the one that failed stopped, the
  // stalled one stopped at the token.
  for (const std::string& path : request_paths(server)) {
    EXPECT_THAT(path, ::testing::AnyOf("/s0.m4a", "/s1.m4a"));
  }
}

TEST_F(PrepareTest, OutcomesComeInJobOrderWhateverOrderTheStemsFinishIn) {
  // Each stem has its own variant, so an outcome's frame count names the stem it came from.
  for (std::size_t i = 0; i < 3; ++i) serve_stem(i, i);
  // The first two stall until the last is prepared, then are sent again.
  server.answer_next("/s0.m4a", {Answer::silent()});
  server.answer_next("/s1.m4a", {Answer::silent()});
  HeldProgress progress(false);

  core::PrepareStemsResult result = core::fail(core::cancelled_error());
  std::thread loader([&] { result = run(download_jobs(3), 3, progress.function()); });
  // Both stalls are seen and stem 2 has reported progress, so stem 2 finished first before stems 0
  // and 1 are released.
  server.wait_for_stalls(2);
  progress.wait_for_calls(1);
  server.release_stalls();
  loader.join();

  ASSERT_TRUE(result.ok()) << failure_text(result);
  ASSERT_EQ(result->size(), 3u);
  // Outcome `i` is stem `i` even though stem 2 finished first.
  for (std::size_t i = 0; i < 3; ++i) {
    const core::StemOutcome& outcome = (*result)[i];
    EXPECT_EQ(outcome.index, i);
    EXPECT_EQ(outcome.pcm->frames(), stem_frames(i)) << "stem " << i;
    EXPECT_EQ(outcome.pcm->sample_rate(), kStemRateHz);
    EXPECT_TRUE(std::ranges::equal(outcome.source->bytes(), stem_file(i))) << "stem " << i;
  }
}

TEST_F(PrepareTest, OutcomesCarryTheirJobsIndexes) {
  serve_stem(0, 0);
  serve_stem(1, 1);
  auto jobs = download_jobs(2);
  // Indexes deliberately differ from the jobs' positions, which shows that outcomes copy the job's
  // index.
  jobs[0].index = 7;
  jobs[1].index = 3;

  auto result = run(jobs, 2);

  ASSERT_TRUE(result.ok()) << failure_text(result);
  EXPECT_EQ((*result)[0].index, 7u);
  // Outcomes keep the jobs' order: the first outcome holds stem 0 with index 7.
  EXPECT_EQ((*result)[0].pcm->frames(), stem_frames(0));
  EXPECT_EQ((*result)[1].index, 3u);
}

struct ProgressCase {
  std::size_t jobs;
  std::size_t workers;
};

class ProgressTest : public PrepareTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, EachCountFromOneToTheTotalIsReportedOnce) {
  // The multisets below ignore order, since workers may report in any order. Each count from 1 to
  // the total must appear exactly once, e.g. 7 jobs gives {1,…,7}.
  const auto [count, workers] = GetParam();
  for (std::size_t i = 0; i < count; ++i) serve_stem(i, 0);
  HeldProgress progress(false);

  auto result = run(download_jobs(count), workers, progress.function());

  ASSERT_TRUE(result.ok()) << failure_text(result);
  std::multiset<std::uint32_t> prepared;
  for (const auto& [done, total] : progress.calls()) {
    prepared.insert(done);
    // Every call reports the full job count as its total.
    EXPECT_EQ(total, count);
  }
  std::multiset<std::uint32_t> expected;
  for (std::uint32_t i = 1; i <= count; ++i) expected.insert(i);
  EXPECT_EQ(prepared, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressTest,
                         ::testing::Values(ProgressCase{2, 2}, ProgressCase{7, 3}, ProgressCase{1, 8}),
                         [](const auto& info) {
                           return std::to_string(info.param.jobs) + "_jobs_" +
                                  std::to_string(info.param.workers) + "_workers";
                         });

}  // namespace
}  // namespace mirelon::test
