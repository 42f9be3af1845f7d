/*
 * Plays a scripted browser against the sign-in listener. open() checks the address, takes the
 * callback's port, fills "{state}" into the writes, and starts one thread that makes each visit in
 * turn. Each visit connects to the loopback port, sends its writes, and then either resets or
 * reads until close. Its outcome goes into answers_, which answers() reads only after joining that
 * thread.
 */
#include "tests/support/browser/fake_browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "account/request_query.h"

namespace mirelon::test {
namespace {

constexpr std::string_view kCallbackStart = "http%3A%2F%2F127.0.0.1%3A";
constexpr std::string_view kCallbackEnd = "%2Fcb";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that itself contains `from` is not
  // replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string browser_request(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

FakeBrowser::FakeBrowser(std::vector<Visit> visits) : visits_(std::move(visits)) {}

FakeBrowser::~FakeBrowser() {
  if (thread_.joinable()) thread_.join();
}

core::Status FakeBrowser::open(std::string_view url) {
  const std::size_t query = url.find('?');
  if (query == std::string_view::npos) return core::fail(std::string("fake browser: no query"));
  // The query is wrapped in a request line so that request_query_param reads it as the listener
  // would.
  const std::string line = "GET /" + std::string(url.substr(query));
  const std::optional<std::string> callback = account::request_query_param(line, "desktop_auth");
  const std::optional<std::string> state = account::request_query_param(line, "desktop_state");
  if (!callback || !callback->starts_with(kCallbackStart) || !callback->ends_with(kCallbackEnd)) {
    return core::fail(std::string("fake browser: no callback address"));
  }
  {
    std::lock_guard lock(mutex_);
    url_ = std::string(url);
    port_ = static_cast<std::uint16_t>(std::stoi(callback->substr(kCallbackStart.size())));
  }
  // Done before the thread starts, so the thread sees only finished writes; with no state,
  // "{state}" becomes empty.
  for (Visit& visit : visits_) {
    for (std::string& write : visit.writes) replace_all(write, "{state}", state.value_or(""));
  }
  thread_ = std::thread([this] { visit_all(); });
  return {};
}

std::vector<std::string> FakeBrowser::answers() {
  if (thread_.joinable()) thread_.join();
  return answers_;
}

std::string FakeBrowser::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

std::uint16_t FakeBrowser::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

void FakeBrowser::visit_all() {
  for (const Visit& visit : visits_) answers_.push_back(visit_once(visit));
}

std::string FakeBrowser::visit_once(const Visit& visit) const {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "(no connection)";
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (std::size_t i = 0; i < visit.writes.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)::send(fd, visit.writes[i].data(), visit.writes[i].size(), MSG_NOSIGNAL);
  }
  if (visit.reset) {
    // A zero linger time makes close() send a reset in place of a normal close.
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd);
    return "(reset)";
  }
  // A receive that waits past 20 s fails, and the answer is marked with an error.
  const timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // The sign-in page's body ends with the connection: a reset in place of
  // a close leaves a browser unsure that it got all of it.
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0) answer += "(then an error)";
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

}  // namespace mirelon::test
