#include "account/upload/tcp_send_state.h"

// <linux/tcp.h> rather than <netinet/tcp.h>: only the kernel's record has
// the acknowledged byte count.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace mirelon::account {

std::optional<TcpSendState> tcp_send_state(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  // An older kernel fills less of the record.
  if (length < offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes) return std::nullopt;
  return TcpSendState{.acknowledged = info.tcpi_bytes_acked,
                      .drained = info.tcpi_unacked == 0 && info.tcpi_notsent_bytes == 0};
}

}  // namespace mirelon::account
