#pragma once
// A TLS server context with a certificate for 127.0.0.1 that signs itself,
// made at test time: no key or certificate file lives in the tree, and no
// system trust store knows it.

#include <openssl/ssl.h>

#include <memory>

namespace mirelon::test {

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

// A server context with a fresh P-256 key and its self-signed certificate
// (subject and alternative name 127.0.0.1, valid from an hour ago for a
// day); null if OpenSSL refuses any step.
SslCtxPtr make_self_signed_server_context();

}  // namespace mirelon::test
