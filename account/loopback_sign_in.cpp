#include "account/loopback_sign_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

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

// One accepted connection while its request line arrives.
struct PendingConnection {
  UniqueFd fd;
  core::Clock::time_point accepted_at;
  std::string bytes{};
};

// Reads what has arrived, without waiting. True once the request is
// complete: its line has ended (a line feed arrived), the bytes reach
// kCallbackRequestBytes, or the peer stopped sending (a failed read too).
bool read_arrived(PendingConnection& connection) {
  std::array<char, kCallbackRequestBytes> piece;
  while (connection.bytes.size() < kCallbackRequestBytes && connection.bytes.find('\n') == std::string::npos) {
    const ssize_t got = ::recv(connection.fd.get(), piece.data(), kCallbackRequestBytes - connection.bytes.size(),
                               MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (got <= 0) return true;
    connection.bytes.append(piece.data(), static_cast<std::size_t>(got));
  }
  return true;
}

// Sends the whole answer; a browser that went away is no failure of ours.
// MSG_NOSIGNAL: a peer that hung up must not end the program with SIGPIPE.
// The answers fit in a new connection's send buffer: a peer that reads
// nothing cannot make this wait.
void send_answer(int fd, std::string_view answer) {
  while (!answer.empty()) {
    const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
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

void answer_and_close(PendingConnection& connection, std::string_view answer) {
  send_answer(connection.fd.get(), answer);
  finish_connection(connection.fd.get());
  connection.fd.reset();
}

// What one look at a connection came to.
enum class Look { Waiting, Answered, SignedIn };

// Reads what has arrived; a connection whose request is complete, or whose
// read limit has passed by `now`, is answered and closed.
Look look_at(PendingConnection& connection, core::Clock::time_point now, milliseconds read_limit,
             std::string_view state, std::optional<std::string>& code) {
  if (!read_arrived(connection) && now - connection.accepted_at < read_limit) return Look::Waiting;
  code = callback_code(core::to_valid_utf8(connection.bytes), state);
  answer_and_close(connection, code ? kSignedInAnswer : kNotTheCallbackAnswer);
  return code ? Look::SignedIn : Look::Answered;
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
  // Oldest first.
  std::deque<PendingConnection> pending;
  std::vector<pollfd> waits;
  std::optional<std::string> code;
  for (;;) {
    const core::Clock::time_point now = clock.now();
    if (now >= deadline) return core::fail(std::string(kSignInTimedOutText));

    // Every connection waiting at the listener, each read as it comes: a
    // callback that arrived with its connection is answered at once, however
    // many connections came before it.
    for (;;) {
      UniqueFd accepted(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!accepted) {
        const int error = errno;
        if (is_no_connection_yet(error)) break;
        return core::fail("listener error: " + core::os_error_text(error));
      }
      pending.push_back({std::move(accepted), now});
      const Look look = look_at(pending.back(), now, options_.read_limit, request.state, code);
      if (look == Look::SignedIn) return std::move(*code);
      if (look == Look::Answered) {
        pending.pop_back();
      } else if (pending.size() > kHeldConnections) {
        // Turned away unread, as a connection that sent nothing is.
        answer_and_close(pending.front(), kNotTheCallbackAnswer);
        pending.pop_front();
      }
    }

    // The connections held: more bytes, or their read limit passed.
    for (auto it = pending.begin(); it != pending.end();) {
      const Look look = look_at(*it, now, options_.read_limit, request.state, code);
      if (look == Look::SignedIn) return std::move(*code);
      it = look == Look::Answered ? pending.erase(it) : std::next(it);
    }

    // Until a connection or bytes arrive, the next read limit or the
    // deadline passes, or a poll slice has gone by.
    core::Clock::duration wait = std::min<core::Clock::duration>(options_.poll_slice, deadline - now);
    waits.assign(1, pollfd{listen_fd, POLLIN, 0});
    for (const PendingConnection& connection : pending) {
      waits.push_back(pollfd{connection.fd.get(), POLLIN, 0});
      wait = std::min(wait, connection.accepted_at + options_.read_limit - now);
    }
    const auto timeout = std::max<milliseconds::rep>(0, std::chrono::ceil<milliseconds>(wait).count());
    if (::poll(waits.data(), waits.size(), static_cast<int>(timeout)) < 0 && errno != EINTR) {
      return core::fail("listener error: " + core::os_error_text(errno));
    }
  }
}

}  // namespace mirelon::account
