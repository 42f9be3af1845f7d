// Desktop sign-in on real loopback sockets. The opener is a fake browser
// that visits the listener as scripted from a thread of its own.
//
// This executable never ignores SIGPIPE: an answer written to a browser
// that hung up must not end the process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/loopback_sign_in.h"
#include "tests/support/browser/fake_browser.h"
#include "tests/support/browser/sign_in_answers.h"
#include "tests/support/fake_clock.h"

namespace mirelon::account {
namespace {

using namespace std::chrono_literals;

// The loop's pauses go by at once in real time (a millisecond each) while
// the clock counts them in full: the 300 s deadline is 2500 pauses away.
class HurriedClock final : public core::Clock {
 public:
  time_point now() const override { return time_point(duration(elapsed_.load())); }
  void sleep_for(duration d) override {
    std::this_thread::sleep_for(1ms);
    elapsed_ += d.count();
  }

 private:
  std::atomic<duration::rep> elapsed_{0};
};

using test::FakeBrowser;
using test::Visit;

std::string request(std::string_view target) { return test::browser_request(target); }

SignInRequest request_for(std::string state) {
  return {.web_origin = "https://mirelon.app/",
          .provider = std::nullopt,
          .register_account = false,
          .challenge = "c0ffee",
          .state = std::move(state)};
}

LoopbackSignInOptions options_with(FakeBrowser& browser, std::shared_ptr<core::Clock> clock =
                                                              std::make_shared<HurriedClock>()) {
  return {.open_url = browser.opener(), .clock = std::move(clock)};
}

// Whether a new listener can take the port: the sign-in's listener is
// closed. Connections it closed may still wait out TIME_WAIT on the port,
// which SO_REUSEADDR lets a listener pass, as any server would.
bool port_is_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd, 1) == 0;
  ::close(fd);
  return bound;
}

const std::string& kNoContent = test::kExpectedNoContentAnswer;
const std::string& kSignedIn = test::kExpectedSignedInAnswer;

TEST(LoopbackSignIn, OpensThePageAndAnswersTheCallback) {
  FakeBrowser browser({{{request("/favicon.ico")}}, {{request("/cb?state=5eed&code=C0DE42")}}});
  LoopbackSignIn sign_in(options_with(browser));
  const core::Result<std::string> code = sign_in.sign_in(request_for("5eed"));
  ASSERT_TRUE(code.ok()) << code.error().text;
  EXPECT_EQ(code.value(), "C0DE42");
  EXPECT_EQ(browser.answers(), (std::vector<std::string>{kNoContent, kSignedIn}));
  EXPECT_EQ(browser.url(), "https://mirelon.app/login?desktop_auth=http%3A%2F%2F127.0.0.1%3A" +
                               std::to_string(browser.port()) + "%2Fcb&desktop_challenge=c0ffee&desktop_state=5eed");
  EXPECT_TRUE(port_is_free(browser.port()));
}

TEST(LoopbackSignIn, EveryOtherRequestGetsNoContentAndTheWaitGoesOn) {
  const struct {
    const char* what;
    std::vector<Visit> before;
    std::vector<std::string> answers_before;
  } cases[] = {
      {"a wrong state", {{{request("/cb?state=5eee&code=1")}}}, {kNoContent}},
      {"a state in another case", {{{request("/cb?state=5EED&code=1")}}}, {kNoContent}},
      {"a code with an escape", {{{request("/cb?state=5eed&code=%41")}}}, {kNoContent}},
      {"a code with a hyphen", {{{request("/cb?state=5eed&code=12-3")}}}, {kNoContent}},
      {"no code", {{{request("/cb?state=5eed&code=")}}}, {kNoContent}},
      {"not HTTP at all", {{{"\x16\x03\x01 hello\n"}}}, {kNoContent}},
      // A reset while the line is read: the answer then meets a
      // connection gone (EPIPE), which must not raise SIGPIPE.
      {"a reset before the answer", {{{"GET /cb?state=5eee&code=1"}, true}}, {"(reset)"}},
      {"a reset, then a page icon",
       {{{request("/cb?state=5eee&code=1")}, true}, {{request("/favicon.ico")}}},
       {"(reset)", kNoContent}},
  };
  for (const auto& c : cases) {
    std::vector<Visit> visits = c.before;
    visits.push_back({{request("/cb?code=abc&state=5eed")}});
    FakeBrowser browser(visits);
    LoopbackSignIn sign_in(options_with(browser));
    const core::Result<std::string> code = sign_in.sign_in(request_for("5eed"));
    ASSERT_TRUE(code.ok()) << c.what << ": " << code.error().text;
    EXPECT_EQ(code.value(), "abc") << c.what;
    std::vector<std::string> answers = c.answers_before;
    answers.push_back(kSignedIn);
    EXPECT_EQ(browser.answers(), answers) << c.what;
  }
}

TEST(LoopbackSignIn, TheCallbackIsFoundHoweverItArrives) {
  const std::string line = "GET /cb?state=5eed&code=feed HTTP/1.1\r\n";
  const struct {
    const char* what;
    Visit visit;
  } cases[] = {
      // The request line split over two segments: read on to its line feed.
      {"in two writes", {{"GET /cb?state=5e", "ed&code=feed HTTP/1.1\r\nHost: x\r\n\r\n"}}},
      {"its line feed alone", {{line.substr(0, line.size() - 1), "\nHost: x\r\n\r\n"}}},
      // The path is not looked at.
      {"on another path", {{request("/somewhere/else?code=feed&state=5eed")}}},
      // No line feed within 8192 bytes: those bytes are the request.
      {"without a line feed", {{"GET /cb?state=5eed&code=feed " + std::string(9000, 'x')}}},
      // Headers behind the line are read away before the close.
      {"with a long head", {{request("/cb?state=5eed&code=feed") + std::string(20000, 'h')}}},
  };
  for (const auto& c : cases) {
    FakeBrowser browser({c.visit});
    LoopbackSignIn sign_in(options_with(browser));
    const core::Result<std::string> code = sign_in.sign_in(request_for("5eed"));
    ASSERT_TRUE(code.ok()) << c.what << ": " << code.error().text;
    EXPECT_EQ(code.value(), "feed") << c.what;
    EXPECT_EQ(browser.answers(), std::vector<std::string>{kSignedIn}) << c.what;
  }
}

TEST(LoopbackSignIn, ASilentClientHoldsTheLoopForTheReadLimitOnly) {
  FakeBrowser browser({Visit{}, {{request("/cb?state=5eed&code=1")}}});
  LoopbackSignInOptions options = options_with(browser);
  options.read_limit = 200ms;
  LoopbackSignIn sign_in(std::move(options));
  const auto start = std::chrono::steady_clock::now();
  const core::Result<std::string> code = sign_in.sign_in(request_for("5eed"));
  ASSERT_TRUE(code.ok()) << code.error().text;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(browser.answers(), (std::vector<std::string>{kNoContent, kSignedIn}));
}

TEST(LoopbackSignIn, TimesOutAtTheDeadlineAndFreesThePort) {
  FakeBrowser browser({});
  auto clock = std::make_shared<test::FakeClock>();
  LoopbackSignIn sign_in(options_with(browser, clock));
  std::optional<core::Result<std::string>> result;
  std::thread worker([&] { result.emplace(sign_in.sign_in(request_for("5eed"))); });
  // The first pause: the deadline is set. A millisecond short of it, the
  // wait goes on with a second pause; after that one it is over.
  clock->wait_for_sleepers(1);
  EXPECT_EQ(clock->slept(), kAcceptPause);
  clock->advance(kSignInDeadline - 1ms);
  const auto give_up_at = std::chrono::steady_clock::now() + 60s;
  while (clock->slept() < 2 * kAcceptPause && std::chrono::steady_clock::now() < give_up_at) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(clock->slept(), 2 * kAcceptPause);
  EXPECT_FALSE(result.has_value());
  clock->advance(kAcceptPause);
  worker.join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().text, "Sign-in timed out");
  EXPECT_TRUE(port_is_free(browser.port()));
}

TEST(LoopbackSignIn, AFailingOpenerEndsItWithTheOpenersTextAlone) {
  std::uint16_t port = 0;
  bool sockets_close_on_exec = false;
  LoopbackSignIn sign_in({.open_url =
                              [&](std::string_view url) -> core::Status {
                                const std::string_view marker = "%3A";
                                const std::size_t at = url.find(marker, url.find("127.0.0.1"));
                                port = static_cast<std::uint16_t>(std::stoi(std::string(url.substr(at + 3))));
                                // The browser starts while the listener is open:
                                // no socket of this process may reach it.
                                sockets_close_on_exec = true;
                                for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
                                  const int fd = std::stoi(entry.path().filename().string());
                                  struct stat info {};
                                  if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
                                  if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) sockets_close_on_exec = false;
                                }
                                return core::fail(std::string("no handler for https"));
                              },
                          .clock = std::make_shared<HurriedClock>()});
  const core::Result<std::string> code = sign_in.sign_in(request_for("5eed"));
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error().text, "could not open browser: no handler for https");
  EXPECT_TRUE(sockets_close_on_exec);
  ASSERT_NE(port, 0);
  EXPECT_TRUE(port_is_free(port));
}

}  // namespace
}  // namespace mirelon::account
