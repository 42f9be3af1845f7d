#pragma once
// How far a TCP connection's sending has really got: the bytes its peer has
// acknowledged. What libcurl counts as written says less on a slow link:
// over TLS it counts a whole buffer of the body at once, once the TLS layer
// has taken all of it, and the system's socket buffers hold more besides.

#include <cstdint>
#include <optional>

namespace mirelon::account {

struct TcpSendState {
  // Bytes the peer has acknowledged, the TLS handshake and the request's
  // head included.
  std::uint64_t acknowledged = 0;
  // Nothing written waits to be sent or acknowledged.
  bool drained = false;
};

// Any thread; never blocks. None when `fd` is not a connected TCP socket or
// the system does not tell.
std::optional<TcpSendState> tcp_send_state(int fd);

}  // namespace mirelon::account
