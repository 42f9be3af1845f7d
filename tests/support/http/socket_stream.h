#pragma once
// One accepted connection of the test server, plain or TLS, read and written
// with blocking calls.

#include <sys/types.h>

#include <string_view>

#include "tests/support/http/tls_identity.h"

namespace mirelon::test {

class SocketStream {
 public:
  // `fd` stays owned by the caller; `tls` null means plain TCP.
  SocketStream(int fd, SSL_CTX* tls);

  // The TLS handshake (nothing for plain TCP). False when the client gave up
  // on it, for instance because it does not trust the certificate.
  bool handshake();
  // Some bytes, or 0 when the peer closed or the connection failed.
  std::size_t read_some(char* buffer, std::size_t size);
  // False when the peer went away first.
  bool write_all(std::string_view bytes);

 private:
  int fd_;
  SslPtr ssl_;
};

}  // namespace mirelon::test
