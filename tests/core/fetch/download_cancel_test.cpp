// Cancellation of a download: before it starts, during each kind of wait,
// and while an answer or a body stalls on the server.

#include <gtest/gtest.h>

#include <thread>

#include "tests/core/fetch/download_fixture.h"

namespace mirelon::core {
namespace {

using std::chrono::milliseconds;
using test::Answer;

bool is_cancelled(const Result<Bytes>& result) {
  return !result.ok() && result.error() == Error{"cancelled", ErrorCode::Cancelled};
}

TEST_F(DownloadTest, ARaisedTokenSendsNothing) {
  server.serve("/a.m4a", {.body = numbered_bytes(1000)});
  cancel.cancel();
  EXPECT_TRUE(is_cancelled(download(server.url("/a.m4a"))));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(DownloadTest, TheTokenEndsTheWaitBetweenSendsWithinOneSlice) {
  const test::RefusingPort refusing;
  clock.on_sleep([this](auto slept) {
    if (slept >= milliseconds(250)) cancel.cancel();
  });
  EXPECT_TRUE(is_cancelled(download(refusing.url("/a.m4a"))));
  EXPECT_EQ(clock.slept(), milliseconds(250));
}

TEST_F(DownloadTest, TheTokenEndsTheWaitBeforeTheThirdResumeWithinOneSlice) {
  server.serve("/a.m4a", {.body = numbered_bytes(1000)});
  server.answer_next("/a.m4a", {Answer::file().close_after(100), Answer::file().close_after(0),
                                Answer::file().close_after(0), Answer::file().close_after(0)});
  // 0.5 s and 1.5 s before the first two resumes, then 1 s into the 3 s.
  clock.on_sleep([this](auto slept) {
    if (slept >= milliseconds(3000)) cancel.cancel();
  });
  EXPECT_TRUE(is_cancelled(download(server.url("/a.m4a"))));
  EXPECT_EQ(clock.slept(), milliseconds(3000));
  EXPECT_EQ(server.request_count(), 3u);
}

struct StallCase {
  const char* name;
  Answer answer;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StalledDownloadTest : public DownloadTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StalledDownloadTest, EndsAsSoonAsTheTokenIsRaised) {
  server.serve("/a.m4a", {.body = numbered_bytes(100000)});
  server.answer_next("/a.m4a", {GetParam().answer});

  Result<Bytes> result = fail("not run");
  // Time stands still, so no timeout ends the stall: only the token can (a
  // missed check hangs the test until CTest's limit).
  std::thread downloader([&] { result = download(server.url("/a.m4a")); });
  server.wait_for_stalls(1);
  cancel.cancel();
  downloader.join();

  EXPECT_TRUE(is_cancelled(result));
  EXPECT_EQ(server.request_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StalledDownloadTest,
                         ::testing::Values(StallCase{"before_the_answer", Answer::silent()},
                                           StallCase{"before_the_first_body_byte", Answer::file().stall_after(0)},
                                           StallCase{"mid_body", Answer::file().stall_after(40000)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelon::core
