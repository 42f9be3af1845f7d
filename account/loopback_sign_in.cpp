#include "account/loopback_sign_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "account/open_in_browser.h"
#include "account/request_query.h"
#include "account/sign_in_url.h"
#include "core/base/os_error.h"
#include "core/base/utf8.h"
#include "core/cache/file_ops.h"

namespace mirelon::account {
namespace {

using core::UniqueFd;
using std::chrono::milliseconds;

// Bytes already arrived behind the request line that are read away before
// a connection closes, at most.
constexpr std::size_t kLeftoverBytes = 65536;

bool is_hex_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// accept() found no connection to hand over. Besides EAGAIN, Linux passes a
// new connection's pending network errors on as accept's own; that
// connection is gone, but the listener is fine.
bool is_no_connection_yet(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

core::Result<Listener> open_listener() {
  const auto start_failed = [](int error) { return core::fail("could not start listener: " + core::os_error_text(error)); };
  // Close-on-exec: the browser starts while the listener is open and must
  // not keep the port once the sign-in ends.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return start_failed(errno);
  // The connections it closes wait out TIME_WAIT on its port; with
  // SO_REUSEADDR another listener can still take the port at once.
  const int one = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return start_failed(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return start_failed(errno);
  if (::listen(fd.get(), SOMAXCONN) != 0) return start_failed(errno);

  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return core::fail(core::os_error_text(errno));
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return core::fail(core::os_error_text(errno));
  }
  return Listener{std::move(fd), ntohs(address.sin_port)};
}

// Reads until the request line has ended (a line feed arrived), the bytes
// reach kCallbackRequestBytes, the peer stops sending or `limit` has passed
// since the call. A failed read ends it with what arrived so far.
std::string read_request_line(int fd, milliseconds limit) {
  std::string bytes;
  std::array<char, kCallbackRequestBytes> piece{};
  const auto give_up_at = std::chrono::steady_clock::now() + limit;
  while (bytes.size() < kCallbackRequestBytes && bytes.find('\n') == std::string::npos) {
    const auto left = std::chrono::ceil<milliseconds>(give_up_at - std::chrono::steady_clock::now());
    if (left <= milliseconds::zero()) break;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min<milliseconds::rep>(left.count(), 60000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t got = ::recv(fd, piece.data(), kCallbackRequestBytes - bytes.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(piece.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

// Sends the whole answer; a browser that went away is no failure of ours.
// MSG_NOSIGNAL: a peer that hung up must not end the program with SIGPIPE.
void send_answer(int fd, std::string_view answer) {
  while (!answer.empty()) {
    const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    answer.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Ends the answer, then reads away what the browser has already sent behind
// its request line: closing a socket with unread bytes resets the
// connection, and a reset can make the browser drop the answer unread.
void finish_connection(int fd) {
  ::shutdown(fd, SHUT_WR);
  std::array<char, 4096> sink{};
  for (std::size_t drained = 0; drained < kLeftoverBytes;) {
    const ssize_t got = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    drained += static_cast<std::size_t>(got);
  }
}

// The callback's code when this request is the callback for `state`.
std::optional<std::string> callback_code(const std::string& request, std::string_view state) {
  const std::optional<std::string> sent_state = request_query_param(request, "state");
  if (!sent_state || *sent_state != state) return std::nullopt;
  std::optional<std::string> code = request_query_param(request, "code");
  if (!code || !is_hex_digits(*code)) return std::nullopt;
  return code;
}

}  // namespace

LoopbackSignIn::LoopbackSignIn(LoopbackSignInOptions options) : options_(std::move(options)) {}

core::Result<std::string> LoopbackSignIn::sign_in(SignInRequest request) {
  core::Clock& clock = options_.clock != nullptr ? *options_.clock : core::system_clock();

  core::Result<Listener> listener = open_listener();
  if (!listener) return core::fail(std::move(listener).error());
  const int listen_fd = listener->fd.get();

  const std::string callback = sign_in_callback_address(listener->port);
  std::optional<std::string_view> provider;
  if (request.provider) provider = *request.provider;
  const std::string url = sign_in_page_url({.web_origin = request.web_origin,
                                            .callback_address = callback,
                                            .challenge = request.challenge,
                                            .state = request.state,
                                            .provider = provider,
                                            .register_account = request.register_account});
  const core::Status opened = options_.open_url ? options_.open_url(url) : open_in_browser(url);
  if (!opened) return core::fail("could not open browser: " + opened.error().text);

  const core::Clock::time_point deadline = clock.now() + options_.deadline;
  for (;;) {
    // Tested only before each accept: a connection in hand is answered
    // first, so the wait ends at most one read limit after the deadline.
    if (clock.now() >= deadline) return core::fail(std::string(kSignInTimedOutText));
    const UniqueFd connection(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      const int error = errno;
      if (!is_no_connection_yet(error)) return core::fail("listener error: " + core::os_error_text(error));
      clock.sleep_for(options_.accept_pause);
      continue;
    }
    // Accepted sockets start blocking on Linux whatever the listener's mode.
    const std::string received = core::to_valid_utf8(read_request_line(connection.get(), options_.read_limit));
    std::optional<std::string> code = callback_code(received, request.state);
    send_answer(connection.get(), code ? kSignedInAnswer : kNotTheCallbackAnswer);
    finish_connection(connection.get());
    if (code) return std::move(*code);
  }
}

}  // namespace mirelon::account
