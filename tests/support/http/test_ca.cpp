/*
 * Makes the authority's key and self-signed certificate once in the constructor, keeps them behind
 * Keys and caches the certificate's PEM. Each server_context call then makes a fresh key and a
 * leaf certificate issued and signed by that authority, and passes both to server_context_with.
 * new_certificate fills the fields both kinds share (version, serial, validity window, public key,
 * common name), and add_extension adds the rest with issuer and subject both known.
 */
#include "tests/support/http/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace mirelon::test {
namespace {

struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are both given so "hash" and "keyid" can be worked out from the two
  // certificates.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  // The extension is freed on return whatever the outcome.
  return ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate for `key` named `common_name`, not yet signed.
X509Ptr new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  X509_NAME* name = X509_get_subject_name(cert.get());
  const bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
                  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1 &&
                  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kCertificateValidBeforeSeconds) != nullptr &&
                  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kCertificateValidAfterSeconds) != nullptr &&
                  X509_set_pubkey(cert.get(), key) == 1 &&
                  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) == 1;
  // Any failed step gives null and frees the certificate.
  return ok ? std::move(cert) : nullptr;
}

}  // namespace

struct TestCertificateAuthority::Keys {
  EvpPkeyPtr key;
  X509Ptr cert;
};

TestCertificateAuthority::TestCertificateAuthority() : keys_(new Keys) {
  keys_->key.reset(EVP_EC_gen("P-256"));
  // The authority's serial is 1; server certificates count up from 101.
  if (keys_->key) keys_->cert = new_certificate(keys_->key.get(), "Mirelon test CA", 1);
  X509* cert = keys_->cert.get();
  // Issuer name equals subject, so it is self-issued; CA:TRUE with keyCertSign lets it sign
  // leaves, and its subject key identifier is what each leaf's authority key identifier points to.
  bool ok = cert != nullptr && X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1 &&
            add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE") &&
            add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign") &&
            add_extension(cert, cert, NID_subject_key_identifier, "hash") &&
            X509_sign(cert, keys_->key.get(), EVP_sha256()) != 0;
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  // The PEM goes into a memory BIO and is copied into pem_ before the BIO is freed.
  ok = ok && bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1;
  if (ok) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    pem_.assign(data, static_cast<std::size_t>(length));
  }
  if (!ok) {
    std::fprintf(stderr, "test CA: OpenSSL refused to make the authority\n");
    std::abort();
  }
}

// Freeing Keys frees the key and certificate through their owning pointers.
TestCertificateAuthority::~TestCertificateAuthority() { delete keys_; }

SslCtxPtr TestCertificateAuthority::server_context(const std::vector<std::string>& dns_names) const {
  EvpPkeyPtr key(EVP_EC_gen("P-256"));
  if (!key || dns_names.empty()) return nullptr;
  // Shared by every authority in the process, so each server certificate gets its own serial; the
  // first call gives 101.
  static std::atomic<long> serial{100};
  // The common name is the first DNS name, for instance "*.storage.mirelon.test".
  X509Ptr cert = new_certificate(key.get(), dns_names.front().c_str(), ++serial);
  if (!cert) return nullptr;
  std::string names;
  // {"a", "b"} becomes "DNS:a,DNS:b".
  for (const std::string& name : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + name;
  const bool ok = X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get())) == 1 &&
                  add_extension(cert.get(), keys_->cert.get(), NID_subject_alt_name, names) &&
                  add_extension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
                  add_extension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth") &&
                  add_extension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid") &&
                  X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) != 0;
  // On failure the fresh key and certificate are freed with the return.
  if (!ok) return nullptr;

  // The context keeps its own references to both, so freeing the local pointers on return leaves
  // it usable.
  return server_context_with(cert.get(), key.get());
}

}  // namespace mirelon::test
