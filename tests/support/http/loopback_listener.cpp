#include "tests/support/http/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace mirelon::test {

// Prints with explicit lengths, since a string_view need not end in a null.
void give_up(std::string_view who, std::string_view what) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(who.size()), who.data(), static_cast<int>(what.size()),
               what.data());
  std::abort();
}

struct LoopbackAcceptor::State {
  Serve serve;
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::thread acceptor;

  mutable std::mutex mutex;
  bool stopping = false;
  bool stopped = false;
  std::set<int> open_fds;
  std::vector<std::thread> connections;
  std::size_t accepted = 0;

  void accept_loop();
  void run(int fd, std::uint64_t number);
};

void LoopbackAcceptor::State::accept_loop() {
  for (;;) {
    // Blocks until a client connects or stop shuts the listener down, which makes accept fail.
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex);
    // Once stop has begun, a socket just accepted is closed unserved and the loop ends, so the
    // thread list stops growing before stop walks it.
    if (stopping) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;  // EINTR, ECONNABORTED: keep listening
    // TCP_NODELAY sends small writes at once instead of holding them back to merge.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Registered before its thread starts, so stop can shut it down.
    open_fds.insert(fd);
    // Numbers start at 1 and follow accept order.
    const std::uint64_t number = ++accepted;
    connections.emplace_back([this, fd, number] { run(fd, number); });
  }
}

// The fd leaves the set and is closed under the same lock, so stop never shuts down a descriptor
// number the system may have handed out again.
void LoopbackAcceptor::State::run(int fd, std::uint64_t number) {
  serve(fd, number);
  std::lock_guard lock(mutex);
  open_fds.erase(fd);
  ::close(fd);
}

LoopbackAcceptor::LoopbackAcceptor(std::string_view who, Serve serve, ListenerTuning tuning)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.serve = std::move(serve);
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listen_fd < 0) give_up(who, "cannot create a socket");
  // Before listen(): the window scale and the segment size offered in the
  // handshake come from them.
  if (tuning.receive_buffer_bytes > 0 &&
      ::setsockopt(s.listen_fd, SOL_SOCKET, SO_RCVBUF, &tuning.receive_buffer_bytes, sizeof(int)) != 0) {
    give_up(who, "cannot set the receive buffer");
  }
  if (tuning.segment_bytes > 0 &&
      ::setsockopt(s.listen_fd, IPPROTO_TCP, TCP_MAXSEG, &tuning.segment_bytes, sizeof(int)) != 0) {
    give_up(who, "cannot set the segment size");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads it back.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s.listen_fd, SOMAXCONN) != 0 ||
      ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    give_up(who, "cannot listen on 127.0.0.1");
  }
  s.port = ntohs(address.sin_port);
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

LoopbackAcceptor::~LoopbackAcceptor() { stop(); }

// stopped makes later calls return at once; shutting each open connection down makes its blocked
// reads return so its serve can end.
void LoopbackAcceptor::stop() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopped) return;
    s.stopped = true;
    s.stopping = true;
    for (const int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(s.listen_fd, SHUT_RDWR);
  // Shutting the listener down wakes accept; the acceptor is joined before the connection threads
  // so the thread list no longer changes while it is walked.
  s.acceptor.join();
  ::close(s.listen_fd);
  // No thread is added once the acceptor has ended.
  for (std::thread& connection : s.connections) connection.join();
}

std::uint16_t LoopbackAcceptor::port() const { return state_->port; }

std::size_t LoopbackAcceptor::accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

}  // namespace mirelon::test
