#include "core/fetch/http_get_with_resume.h"

#include <gtest/gtest.h>

#include "tests/core/fetch/download_fixture.h"
#include "tests/support/alloc_guard.h"

namespace mirelon::core {
namespace {

using std::chrono::milliseconds;
using test::Answer;
using test::HttpFile;

constexpr std::size_t kFileBytes = 1000;
constexpr std::size_t kCut = 400;

TEST_F(DownloadTest, AWholeFileTakesOneRequestAskingForNoContentCoding) {
  const std::string file = numbered_bytes(200000);
  server.serve("/a.m4a", {.body = file});

  auto bytes = download(server.url("/a.m4a"));
  ASSERT_TRUE(bytes.ok()) << bytes.error().text;
  EXPECT_EQ(text_of(*bytes), file);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  EXPECT_EQ(requests[0].header("accept-encoding"), "identity");
  EXPECT_FALSE(requests[0].header("range"));
  EXPECT_FALSE(requests[0].header("if-range"));
  EXPECT_TRUE(diagnostics().empty());
  EXPECT_EQ(clock.slept(), milliseconds(0));
}

TEST_F(DownloadTest, AConnectionDroppedMidBodyIsResumedAndLoggedWithoutSecrets) {
  const std::string file = numbered_bytes(kFileBytes);
  server.serve("/a.m4a", {.body = file});
  server.answer_next("/a.m4a", {Answer::file().close_after(kCut)});
  const std::string signed_url =
      "http://stems:hunter2@127.0.0.1:" + std::to_string(server.port()) + "/a.m4a?X-Signature=s3cr3t";

  auto bytes = download(signed_url);
  ASSERT_TRUE(bytes.ok()) << bytes.error().text;
  EXPECT_EQ(text_of(*bytes), file);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=400-");
  EXPECT_EQ(requests[1].header("if-range"), "\"v1\"");
  EXPECT_EQ(diagnostics(), std::vector<std::string>{"[native-audio] fetch resumed 1x: " + server.url("/a.m4a")});
  EXPECT_EQ(clock.slept(), milliseconds(500));
}

TEST_F(DownloadTest, ABodyThatStallsIsResumedAfterTheTimeout) {
  const std::string file = numbered_bytes(kFileBytes);
  server.serve("/a.m4a", {.body = file});
  server.answer_next("/a.m4a", {Answer::file().stall_after(kCut)});

  auto bytes = download_timing_out(server.url("/a.m4a"), 1);
  ASSERT_TRUE(bytes.ok()) << bytes.error().text;
  EXPECT_EQ(text_of(*bytes), file);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=400-");
  EXPECT_EQ(clock.slept(), milliseconds(500));
}

TEST_F(DownloadTest, NoAnswerWithinTheTimeoutIsAFailedSendTriedAgain) {
  const std::string file = numbered_bytes(kFileBytes);
  server.serve("/a.m4a", {.body = file});
  server.answer_next("/a.m4a", {Answer::silent()});

  auto bytes = download_timing_out(server.url("/a.m4a"), 1);
  ASSERT_TRUE(bytes.ok()) << bytes.error().text;
  EXPECT_EQ(text_of(*bytes), file);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[1].header("range"));
  EXPECT_TRUE(diagnostics().empty());  // a second send, not a resume
  EXPECT_EQ(clock.slept(), milliseconds(500));
}

TEST_F(DownloadTest, TimeoutsSayWhatCameTooLate) {
  server.serve("/body.m4a", {.body = numbered_bytes(kFileBytes)});
  server.answer_next("/body.m4a", {Answer::file().stall_after(kCut), Answer::file().stall_after(0),
                                   Answer::file().stall_after(0), Answer::file().stall_after(0)});
  auto body = download_timing_out(server.url("/body.m4a"), 4);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().text,
            "read stalled or failed (after 4 attempts, 400 of 1000 bytes): Timeout was reached: no data for 20000 ms");

  server.answer_always("/answer.m4a", Answer::silent());
  auto answer = download_timing_out(server.url("/answer.m4a"), 3);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text, "GET failed (after 3 attempts): Timeout was reached: no answer within 20000 ms");
}

TEST_F(DownloadTest, ABodyThatEndsBeforeItsFirstByteStartsOverAsAFirstRequest) {
  const std::string file = numbered_bytes(kFileBytes);
  server.serve("/a.m4a", {.body = file});
  server.answer_next("/a.m4a", {Answer::file().close_after(0)});

  auto bytes = download(server.url("/a.m4a"));
  ASSERT_TRUE(bytes.ok()) << bytes.error().text;
  EXPECT_EQ(text_of(*bytes), file);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[1].header("range"));
  EXPECT_FALSE(requests[1].header("if-range"));
}

TEST_F(DownloadTest, AResumeAnsweredWithTheWholeFileStartsTheBodyOver) {
  const std::string file = numbered_bytes(kFileBytes);
  server.serve("/a.m4a", {.body = file});
  server.answer_next("/a.m4a", {Answer::file().close_after(kCut), Answer::whole_file()});

  auto bytes = download(server.url("/a.m4a"));
  ASSERT_TRUE(bytes.ok()) << bytes.error().text;
  EXPECT_EQ(text_of(*bytes), file);
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(DownloadTest, AStarTotalKeepsTheTotalKnownFromBefore) {
  const std::string file = numbered_bytes(kFileBytes);
  server.serve("/a.m4a", {.body = file});
  // The resume brings 100 bytes and ends cleanly: only the total kept from
  // the first answer shows that 800 are still missing.
  server.answer_next("/a.m4a", {Answer::file().close_after(100), Answer::partial("bytes 100-199/*", 100)});

  auto bytes = download(server.url("/a.m4a"));
  ASSERT_TRUE(bytes.ok()) << bytes.error().text;
  EXPECT_EQ(text_of(*bytes), file);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].header("range"), "bytes=100-");
  EXPECT_EQ(requests[2].header("range"), "bytes=200-");
  EXPECT_EQ(diagnostics(), std::vector<std::string>{"[native-audio] fetch resumed 2x: " + server.url("/a.m4a")});
}

TEST_F(DownloadTest, ABadAnswerToAResumeFailsAtOnce) {
  struct Case {
    Answer resume;
    std::string failure;
  };
  const Case cases[] = {
      {Answer::partial(std::nullopt), "resume asked bytes=400- and was answered without a Content-Range"},
      {Answer::partial("bytes 0-999/1000"), "resume asked bytes=400- and was answered bytes 0-999/1000"},
      {Answer::partial("bytes 400-1999/2000"),
       "resume asked bytes=400- of 1000 bytes and was answered bytes 400-1999/2000"},
      {Answer::status(416), "HTTP 416 on resume"},
      {Answer::status(503), "HTTP 503 on resume"},
  };
  for (const Case& c : cases) {
    test::HttpServer fresh;
    fresh.serve("/a.m4a", {.body = numbered_bytes(kFileBytes)});
    fresh.answer_next("/a.m4a", {Answer::file().close_after(kCut), c.resume});
    EXPECT_EQ(failure_of(fresh.url("/a.m4a")), c.failure);
    EXPECT_EQ(fresh.request_count(), 2u) << c.failure;
  }
}

struct ValidatorCase {
  const char* name;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> if_range;
};

void PrintTo(const ValidatorCase& c, std::ostream* os) { *os << c.name; }

class ResumeValidatorTest : public DownloadTest, public ::testing::WithParamInterface<ValidatorCase> {};

TEST_P(ResumeValidatorTest, IfRangeCarriesAStrongEtagOrElseTheDate) {
  const ValidatorCase& c = GetParam();
  const std::string file = numbered_bytes(kFileBytes);
  server.serve("/a.m4a", {.body = file, .etag = c.etag, .last_modified = c.last_modified});
  server.answer_next("/a.m4a", {Answer::file().close_after(kCut)});

  auto bytes = download(server.url("/a.m4a"));
  ASSERT_TRUE(bytes.ok()) << bytes.error().text;
  EXPECT_EQ(text_of(*bytes), file);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("if-range"), c.if_range);
}

const std::string kDate1 = "Wed, 21 Oct 2015 07:28:00 GMT";
const std::string kDate2 = "Thu, 22 Oct 2015 09:00:00 GMT";

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeValidatorTest,
    ::testing::Values(ValidatorCase{"strong_etag", "\"v1\"", kDate1, "\"v1\""},
                      ValidatorCase{"weak_etag_sends_none", "W/\"v1\"", kDate1, std::nullopt},
                      ValidatorCase{"no_etag_sends_the_date", std::nullopt, kDate1, kDate1},
                      ValidatorCase{"nothing_to_send", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChangeCase {
  const char* name;
  HttpFile before;
  HttpFile after;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedFileTest : public DownloadTest, public ::testing::WithParamInterface<ChangeCase> {};

// The file changes on the server between the first answer and the resume:
// the resume must bring the new file whole, never its tail after the old
// file's head.
TEST_P(ChangedFileTest, IsNeverSplicedOntoTheOldBytes) {
  const ChangeCase& c = GetParam();
  server.serve("/a.m4a", c.before);
  server.answer_next("/a.m4a", {Answer::file().close_after(kCut).then_serve(c.after)});

  auto bytes = download(server.url("/a.m4a"));
  ASSERT_TRUE(bytes.ok()) << bytes.error().text;
  EXPECT_EQ(text_of(*bytes), c.after.body);
  EXPECT_EQ(server.request_count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedFileTest,
    ::testing::Values(
        ChangeCase{"new_etag", {.body = numbered_bytes(kFileBytes, 0), .etag = "\"v1\""},
                   {.body = numbered_bytes(kFileBytes, 1), .etag = "\"v2\""}},
        ChangeCase{"new_date_without_etag",
                   {.body = numbered_bytes(kFileBytes, 0), .etag = std::nullopt, .last_modified = kDate1},
                   {.body = numbered_bytes(kFileBytes, 1), .etag = std::nullopt, .last_modified = kDate2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, ABodyStillShortAfterThreeResumesFails) {
  server.serve("/a.m4a", {.body = numbered_bytes(kFileBytes)});
  server.answer_next("/a.m4a", {Answer::file().close_after(990), Answer::file().close_after(0),
                                Answer::file().close_after(0), Answer::file().close_after(0)});

  EXPECT_EQ(failure_of(server.url("/a.m4a")),
            "read stalled or failed (after 4 attempts, 990 of 1000 bytes): the body ended after 990 of 1000 bytes");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].header("range"), "bytes=990-");
  EXPECT_EQ(clock.slept(), milliseconds(500 + 1500 + 3000));
}

TEST_F(DownloadTest, ABodyOfUnknownLengthShowsAQuestionMarkForItsTotal) {
  server.serve("/a.m4a", {.body = numbered_bytes(kFileBytes), .stated_length = false});
  server.answer_next("/a.m4a", {Answer::file().close_after(100), Answer::file().close_after(0),
                                Answer::file().close_after(0), Answer::file().close_after(0)});

  const std::string failure = failure_of(server.url("/a.m4a"));
  EXPECT_TRUE(failure.starts_with("read stalled or failed (after 4 attempts, 100 of ? bytes): ")) << failure;
  EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(DownloadTest, AFirstAnswerOutside2xxFailsAfterThatOneRequest) {
  for (const int status : {403, 404, 500, 503}) {
    test::HttpServer fresh;
    fresh.answer_always("/a.m4a", Answer::status(status));
    EXPECT_EQ(failure_of(fresh.url("/a.m4a")), "HTTP " + std::to_string(status));
    EXPECT_EQ(fresh.request_count(), 1u);
  }
  EXPECT_EQ(clock.slept(), milliseconds(0));
}

TEST_F(DownloadTest, ARefusedConnectionFailsAfterThreeSendsAndTwoSecondsOfWaits) {
  const test::RefusingPort refusing;
  const std::string failure = failure_of(refusing.url("/a.m4a"));
  EXPECT_TRUE(failure.starts_with("GET failed (after 3 attempts): Couldn't connect to server")) << failure;
  EXPECT_EQ(clock.slept(), milliseconds(2000));
}

TEST_F(DownloadTest, UrlsThatCannotBeParsedFailOnlyWhenSentThreeTimes) {
  static constexpr char kWithNul[] = "http://127.0.0.1/a.m4a\0.mp3";
  const std::string urls[] = {"http://[::1", "http://exa mple.com/a.m4a", "http://127.0.0.1:99999/a.m4a",
                              std::string(kWithNul, sizeof kWithNul - 1), ""};
  for (const std::string& url : urls) {
    test::ScriptedClock own_clock;
    auto client = build_http_client({kHttpTimeout, &own_clock});
    ASSERT_TRUE(client.ok());
    auto result = http_get_with_resume(*client, url, cancel);
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_TRUE(result.error().text.starts_with("GET failed (after 3 attempts): ")) << result.error().text;
    EXPECT_EQ(own_clock.slept(), milliseconds(2000)) << url;
  }
}

TEST_F(DownloadTest, OnlyHttpAndHttpsAreEverRequested) {
  const std::string urls[] = {"file:///etc/hostname", "FILE:///etc/hostname",
                              "ftp://127.0.0.1:" + std::to_string(server.port()) + "/a.m4a",
                              "gopher://127.0.0.1:" + std::to_string(server.port()) + "/a.m4a",
                              "dict://127.0.0.1:" + std::to_string(server.port()) + "/a.m4a"};
  for (const std::string& url : urls) {
    const std::string failure = failure_of(url);
    EXPECT_TRUE(failure.starts_with("GET failed (after 3 attempts): Unsupported protocol")) << failure;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(DownloadTest, RedirectsAreFollowedOnlyToHttpAndHttps) {
  const std::string file = numbered_bytes(kFileBytes);
  server.serve("/b.m4a", {.body = file});
  server.answer_always("/a.m4a", Answer::redirect(302, "/b.m4a"));
  auto bytes = download(server.url("/a.m4a"));
  ASSERT_TRUE(bytes.ok()) << bytes.error().text;
  EXPECT_EQ(text_of(*bytes), file);

  struct Case {
    std::string location;
    std::string failure_start;
  };
  const Case cases[] = {
      {"file:///etc/hostname", "GET failed (after 3 attempts): Unsupported protocol"},
      {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/b.m4a",
       "GET failed (after 3 attempts): Unsupported protocol"},
      {"/loop.m4a", "GET failed (after 3 attempts): Number of redirects hit maximum amount"},
  };
  for (const Case& c : cases) {
    test::HttpServer fresh;
    fresh.answer_always("/a.m4a", Answer::redirect(302, c.location));
    fresh.answer_always("/loop.m4a", Answer::redirect(307, "/a.m4a"));
    const std::string failure = failure_of(fresh.url("/a.m4a"));
    EXPECT_TRUE(failure.starts_with(c.failure_start)) << failure;
    EXPECT_EQ(failure.find("/etc/hostname"), std::string::npos) << failure;
    EXPECT_GE(fresh.request_count("/a.m4a"), 3u) << c.location;
  }
}

TEST_F(DownloadTest, RunningOutOfMemoryFailsTheStemAlone) {
  constexpr std::size_t kLargeBytes = 4 << 20;
  constexpr std::size_t kAllocationLimitBytes = 1 << 20;
  const std::string file = numbered_bytes(kLargeBytes);
  for (const bool stated_length : {true, false}) {
    test::HttpServer fresh;
    fresh.serve("/a.m4a", {.body = file, .stated_length = stated_length});
    HttpClient client = make_client();
    Result<Bytes> result = [&] {
      const test::FailLargeAllocationsScope no_large_blocks(kAllocationLimitBytes);
      return http_get_with_resume(client, fresh.url("/a.m4a"), cancel);
    }();
    ASSERT_FALSE(result.ok());
    // The page is told the stem could not be fetched, as with any download.
    EXPECT_EQ(result.error(), (Error{"out of memory while downloading the stem", ErrorCode::FetchFailed}));
    EXPECT_EQ(fresh.request_count(), 1u);
  }
}

TEST_F(DownloadTest, AFailureIsFetchFailedAndACancellationCancelled) {
  server.answer_always("/missing.m4a", Answer::status(404));
  HttpClient client = make_client();
  auto missing = http_get_with_resume(client, server.url("/missing.m4a"), cancel);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), (Error{"HTTP 404", ErrorCode::FetchFailed}));

  cancel.cancel();
  auto cancelled = http_get_with_resume(client, server.url("/missing.m4a"), cancel);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), (Error{"cancelled", ErrorCode::Cancelled}));
}

}  // namespace
}  // namespace mirelon::core
