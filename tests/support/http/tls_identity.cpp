#include "tests/support/http/tls_identity.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace mirelon::test {

SslCtxPtr make_self_signed_server_context() {
  EvpPkeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr cert(X509_new());
  // Both are owned here, so every early return frees them.
  if (!key || !cert) return nullptr;

  bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kCertificateValidBeforeSeconds) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), kCertificateValidAfterSeconds) != nullptr &&
            X509_set_pubkey(cert.get(), key.get()) == 1;
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0) == 1;
  // Issuer equals subject: the certificate signs itself.
  ok = ok && X509_set_issuer_name(cert.get(), name) == 1;
  if (!ok) return nullptr;

  // The name matches, so the only thing a client can hold against this
  // certificate is that nobody it trusts signed it.
  X509V3_CTX ext_ctx;
  X509V3_set_ctx_nodb(&ext_ctx);
  // The certificate is its own issuer for the extension context, as it is self-signed.
  X509V3_set_ctx(&ext_ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  X509ExtensionPtr san(
      X509V3_EXT_conf_nid(nullptr, &ext_ctx, NID_subject_alt_name, "IP:127.0.0.1"));
  if (!san || X509_add_ext(cert.get(), san.get(), -1) != 1) return nullptr;
  // X509_sign gives the signature size, or 0 when it fails.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return nullptr;

  return server_context_with(cert.get(), key.get());
}

SslCtxPtr server_context_with(X509* cert, EVP_PKEY* key) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  // OpenSSL refuses a key that does not match the certificate; on any failure the context is freed
  // and null is returned.
  if (!ctx || SSL_CTX_use_certificate(ctx.get(), cert) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key) != 1) {
    return nullptr;
  }
  return ctx;
}

}  // namespace mirelon::test
