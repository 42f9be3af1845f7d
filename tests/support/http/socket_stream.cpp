/*
 * Wraps one accepted descriptor: with a TLS context, reads and writes go through the SSL object
 * made at construction, otherwise straight to recv and send. On TLS, handshake must come first,
 * since it attaches the descriptor.
 */
#include "tests/support/http/socket_stream.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace mirelon::test {

SocketStream::SocketStream(int fd, SSL_CTX* tls) : fd_(fd) {
  if (tls != nullptr) ssl_.reset(SSL_new(tls));
}

bool SocketStream::handshake() {
  if (ssl_ == nullptr) return true;
  return SSL_set_fd(ssl_.get(), fd_) == 1 && SSL_accept(ssl_.get()) == 1;
}

std::size_t SocketStream::read_some(char* buffer, std::size_t size) {
  if (ssl_ != nullptr) {
    // SSL_read takes an int, hence the clamp; a close and an error both come back as 0.
    const int n = SSL_read(ssl_.get(), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    // Interrupted calls are retried; any other error reads as a close.
    if (errno != EINTR) return 0;
  }
}

bool SocketStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    if (ssl_ != nullptr) {
      // A partial write leaves the rest for the next pass of the loop.
      const int n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // MSG_NOSIGNAL turns a vanished peer into a failed send rather than SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace mirelon::test
