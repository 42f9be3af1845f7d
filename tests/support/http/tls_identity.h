#pragma once
// A TLS server context with a certificate for 127.0.0.1 that signs itself,
// made at test time: no key or certificate file lives in the tree, and no
// system trust store knows it.

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace mirelon::test {

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct X509Deleter {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
struct X509ExtensionDeleter {
  void operator()(X509_EXTENSION* ext) const noexcept { X509_EXTENSION_free(ext); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;
using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, X509ExtensionDeleter>;

// Test certificates are valid from an hour ago for a day.
inline constexpr long kCertificateValidBeforeSeconds = 3600;
inline constexpr long kCertificateValidAfterSeconds = 86400;

// A server context that presents `cert` with `key`; null if OpenSSL refuses.
SslCtxPtr server_context_with(X509* cert, EVP_PKEY* key);

// A server context with a fresh P-256 key and its self-signed certificate
// (subject and alternative name 127.0.0.1, valid from an hour ago for a
// day); null if OpenSSL refuses any step.
SslCtxPtr make_self_signed_server_context();

}  // namespace mirelon::test
