// Desktop sign-in on real loopback sockets. The opener is a fake browser
// that visits the listener as scripted from a thread of its own, or a
// test's own connections made once the listener's port is known. The
// clock moves only when a test moves it: no read limit passes otherwise.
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

#include <cerrno>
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
#include "tests/support/sync_helpers.h"

namespace mirelon::account {
namespace {

using namespace std::chrono_literals;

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

LoopbackSignInOptions options_with(FakeBrowser& browser) {
  return {.open_url = browser.opener(), .clock = std::make_shared<test::FakeClock>()};
}

// The callback's port in the sign-in page's address.
std::uint16_t port_of(std::string_view url) {
  const std::string_view marker = "%3A";
  const std::size_t at = url.find(marker, url.find("127.0.0.1"));
  return static_cast<std::uint16_t>(std::stoi(std::string(url.substr(at + marker.size()))));
}

// A sign-in on a thread of its own, on a clock of the test's. Its end moves
// the clock past the deadline, so a failed test never waits for it.
class SignInRun {
 public:
  SignInRun() {
    thread_ = std::thread([this] {
      LoopbackSignIn sign_in({.open_url =
                                  [this](std::string_view url) {
                                    ports_.put(port_of(url));
                                    return core::Status();
                                  },
                              .clock = clock});
      results_.put(sign_in.sign_in(request_for("5eed")));
    });
  }
  ~SignInRun() {
    if (!thread_.joinable()) return;
    clock->advance(kSignInDeadline);
    thread_.join();
  }
  SignInRun(const SignInRun&) = delete;
  SignInRun& operator=(const SignInRun&) = delete;

  std::uint16_t port() {
    if (!ports_.wait_for(1)) return 0;
    return ports_.items().at(0);
  }
  core::Result<std::string> result() {
    if (!results_.wait_for(1)) return core::fail(std::string("(no result)"));
    thread_.join();
    return results_.items().at(0);
  }

  const std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();

 private:
  test::Mailbox<std::uint16_t> ports_;
  test::Mailbox<core::Result<std::string>> results_;
  std::thread thread_;
};

// One connection of the test's to the listener, with a 20 s limit on each
// read so that a failing test ends.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const timeval limit{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything until the listener closes; "(reset)" when it reset the
  // connection, "(no close)" when it did not close within the limit.
  std::string answer() {
    std::string answer;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got < 0) return answer + (errno == ECONNRESET ? "(reset)" : "(no close)");
      if (got == 0) return answer;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // Nothing came yet, not even the close.
  bool unanswered() {
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

 private:
  int fd_;
  bool connected_ = false;
};

// A request the listener answers 204 at once: once its answer is in, every
// connection made before it has been accepted.
std::string probe(std::uint16_t port) {
  Client client(port);
  client.send(request("/favicon.ico"));
  return client.answer();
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

// Idle connections, as a local process may hold, are read beside the
// callback, not before it: the callback is answered while the clock stands
// still, and they are closed unanswered when the sign-in ends (reset when
// bytes of theirs were still unread).
TEST(LoopbackSignIn, TheCallbackBehindIdleConnectionsIsAnsweredAtOnce) {
  SignInRun run;
  const std::uint16_t port = run.port();
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 10; ++i) {
    idle.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(idle.back()->connected());
  }
  // One idle connection has sent the start of a request line.
  idle[3]->send("GET /cb?state=5eed&co");
  Client callback(port);
  callback.send(request("/cb?state=5eed&code=c0de"));
  EXPECT_EQ(callback.answer(), kSignedIn);
  const core::Result<std::string> code = run.result();
  ASSERT_TRUE(code.ok()) << code.error().text;
  EXPECT_EQ(code.value(), "c0de");
  for (const auto& client : idle) {
    const std::string answer = client->answer();
    EXPECT_TRUE(answer.empty() || answer == "(reset)") << answer;
  }
}

// Each connection has its own read limit, from its accept: those that sent
// no whole request line are answered 204 together once it passes on the
// clock, and the wait goes on.
TEST(LoopbackSignIn, IdleConnectionsAreAnsweredWhenTheirReadLimitPasses) {
  SignInRun run;
  const std::uint16_t port = run.port();
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Client>(port));
  idle[1]->send("GET /favicon.ico HT");
  // Answered: the wait has begun and every idle connection is accepted.
  ASSERT_EQ(probe(port), kNoContent);
  run.clock->advance(kCallbackReadLimit - 1ms);
  // Two probes: the second is answered by a look after the clock moved.
  ASSERT_EQ(probe(port), kNoContent);
  ASSERT_EQ(probe(port), kNoContent);
  for (const auto& client : idle) EXPECT_TRUE(client->unanswered());
  run.clock->advance(1ms);
  for (const auto& client : idle) EXPECT_EQ(client->answer(), kNoContent);
  Client callback(port);
  callback.send(request("/cb?state=5eed&code=c0de"));
  EXPECT_EQ(callback.answer(), kSignedIn);
  EXPECT_EQ(run.result().value(), "c0de");
}

// Connections still arriving are held up to a bound; one more turns the
// oldest away (204, unread), and the callback still gets through.
TEST(LoopbackSignIn, AtMostSoManyConnectionsAreHeldTheOldestIsTurnedAway) {
  SignInRun run;
  const std::uint16_t port = run.port();
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<Client>> idle;
  for (std::size_t i = 0; i <= kHeldConnections; ++i) {
    idle.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(idle.back()->connected());
  }
  // Once the first is turned away, all are accepted: the rest wait on.
  EXPECT_EQ(idle.front()->answer(), kNoContent);
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_TRUE(idle[i]->unanswered()) << i;
  Client callback(port);
  callback.send(request("/cb?state=5eed&code=c0de"));
  EXPECT_EQ(callback.answer(), kSignedIn);
  EXPECT_EQ(run.result().value(), "c0de");
}

TEST(LoopbackSignIn, TimesOutAtTheDeadlineAndFreesThePort) {
  SignInRun run;
  const std::uint16_t port = run.port();
  ASSERT_NE(port, 0);
  // Answered: the wait, and its deadline, have begun.
  ASSERT_EQ(probe(port), kNoContent);
  // A millisecond short of the deadline, the wait goes on: a look after the
  // clock moved still answers.
  run.clock->advance(kSignInDeadline - 1ms);
  ASSERT_EQ(probe(port), kNoContent);
  ASSERT_EQ(probe(port), kNoContent);
  run.clock->advance(1ms);
  const core::Result<std::string> result = run.result();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "Sign-in timed out");
  EXPECT_TRUE(port_is_free(port));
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
                          .clock = std::make_shared<test::FakeClock>()});
  const core::Result<std::string> code = sign_in.sign_in(request_for("5eed"));
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error().text, "could not open browser: no handler for https");
  EXPECT_TRUE(sockets_close_on_exec);
  ASSERT_NE(port, 0);
  EXPECT_TRUE(port_is_free(port));
}

}  // namespace
}  // namespace mirelon::account
