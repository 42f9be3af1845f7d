#pragma once
// The loopback test servers' common ground: a listening TCP socket on
// 127.0.0.1 with a port the system picks, whose connections are each served
// on a thread of their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace mirelon::test {

// Writes "{who}: {what}" to standard error and aborts.
[[noreturn]] void give_up(std::string_view who, std::string_view what);

// Settings of the listening socket, which its connections take on.
struct ListenerTuning {
  // SO_RCVBUF, when above 0: a small one keeps the client's window small.
  int receive_buffer_bytes = 0;
  // TCP_MAXSEG, when above 0: the segment size offered to clients.
  int segment_bytes = 0;
};

class LoopbackAcceptor {
 public:
  // Any thread the acceptor runs. `serve` gets a connection (TCP_NODELAY
  // set) and its number, 1 for the first; the acceptor closes the socket
  // once `serve` returns.
  using Serve = std::function<void(int fd, std::uint64_t number)>;

  // Listens at once and starts accepting; aborts the process, naming
  // `who`, if the socket cannot be made: no test could go on without it.
  LoopbackAcceptor(std::string_view who, Serve serve, ListenerTuning tuning = {});
  // Stops.
  ~LoopbackAcceptor();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  // Shuts every open connection and the listener down, then joins every
  // thread. Whatever `serve` waits on besides its socket must be ended
  // first. Idempotent.
  void stop();

  std::uint16_t port() const;
  // Connections accepted so far.
  std::size_t accepted() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mirelon::test
