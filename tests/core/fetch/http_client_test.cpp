#include "core/fetch/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/core/fetch/download_fixture.h"

namespace mirelon::core {
namespace {

using test::Answer;

TEST(HttpClientBuild, UsesLibcurlBuiltWithOpenSsl) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_TRUE(std::string_view(info->ssl_version).starts_with("OpenSSL")) << info->ssl_version;
}

// Records what the client hands over.
class RecordingHandler final : public AnswerHandler {
 public:
  explicit RecordingHandler(CancelToken* cancel_at_first_piece = nullptr) : cancel_(cancel_at_first_piece) {}

  bool on_answer(const AnswerHead& head) override {
    heads.push_back(head);
    return true;
  }
  bool on_body(std::span<const std::uint8_t> piece) override {
    ++pieces;
    bytes += piece.size();
    if (cancel_ != nullptr) cancel_->cancel();
    return true;
  }

  std::vector<AnswerHead> heads;
  std::size_t pieces = 0;
  std::size_t bytes = 0;

 private:
  CancelToken* cancel_;
};

TEST_F(DownloadTest, OnlyTheFinalAnswerOfARedirectReachesTheHandler) {
  server.serve("/b.m4a", {.body = numbered_bytes(3000), .etag = "\"b\"", .last_modified = "today"});
  server.answer_always("/a.m4a", Answer::redirect(301, server.url("/b.m4a")));
  HttpClient client = make_client();
  RecordingHandler handler;

  const TransferOutcome outcome = client.get(server.url("/a.m4a"), {}, handler, cancel);
  EXPECT_EQ(outcome.kind, TransferOutcome::Kind::Complete) << outcome.error;
  ASSERT_EQ(handler.heads.size(), 1u);
  EXPECT_EQ(handler.heads[0].status, 200);
  EXPECT_EQ(handler.heads[0].etag, "\"b\"");
  EXPECT_EQ(handler.heads[0].last_modified, "today");
  EXPECT_EQ(handler.heads[0].content_length, 3000u);
  EXPECT_EQ(handler.bytes, 3000u);
}

TEST_F(DownloadTest, AChunkedBodyStatesNoLength) {
  server.serve("/a.m4a", {.body = numbered_bytes(3000), .stated_length = false});
  HttpClient client = make_client();
  RecordingHandler handler;

  EXPECT_EQ(client.get(server.url("/a.m4a"), {}, handler, cancel).kind, TransferOutcome::Kind::Complete);
  ASSERT_EQ(handler.heads.size(), 1u);
  EXPECT_FALSE(handler.heads[0].content_length);
  EXPECT_EQ(handler.bytes, 3000u);
}

TEST_F(DownloadTest, TheTokenIsLookedAtAfterEveryPieceOfBody) {
  server.serve("/a.m4a", {.body = numbered_bytes(4 << 20)});
  HttpClient client = make_client();
  RecordingHandler handler(&cancel);

  EXPECT_EQ(client.get(server.url("/a.m4a"), {}, handler, cancel).kind, TransferOutcome::Kind::Cancelled);
  EXPECT_EQ(handler.pieces, 1u);
}

TEST_F(DownloadTest, OneClientKeepsItsConnectionForTheNextDownload) {
  server.serve("/a.m4a", {.body = numbered_bytes(5000)});
  server.serve("/b.m4a", {.body = numbered_bytes(7000)});
  HttpClient client = make_client();
  ASSERT_TRUE(http_get_with_resume(client, server.url("/a.m4a"), cancel).ok());
  ASSERT_TRUE(http_get_with_resume(client, server.url("/b.m4a"), cancel).ok());
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST_F(DownloadTest, AServerTheSystemDoesNotTrustIsRefused) {
  test::HttpServer untrusted({.tls = true});
  untrusted.serve("/a.m4a", {.body = numbered_bytes(1000)});

  const std::string failure = failure_of(untrusted.url("/a.m4a"));
  EXPECT_TRUE(failure.starts_with("GET failed (after 3 attempts): ")) << failure;
  EXPECT_NE(failure.find("certificate"), std::string::npos) << failure;
  EXPECT_EQ(untrusted.request_count(), 0u);
  EXPECT_EQ(untrusted.connection_count(), 3u);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(DownloadTest, ProxiesComeFromTheEnvironment) {
  const std::string file = numbered_bytes(1000);
  server.serve("/a.m4a", {.body = file});
  const ScopedEnv proxy("http_proxy", server.url("").c_str());
  const ScopedEnv no_proxy_lower("no_proxy", nullptr);
  const ScopedEnv no_proxy_upper("NO_PROXY", nullptr);

  auto bytes = download("http://stems.invalid/a.m4a");
  ASSERT_TRUE(bytes.ok()) << bytes.error().text;
  EXPECT_EQ(text_of(*bytes), file);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "http://stems.invalid/a.m4a");
}

}  // namespace
}  // namespace mirelon::core
