#pragma once
// A certificate authority made at test time, and server identities it
// signs: a client that trusts the authority's certificate (CURLOPT_CAINFO,
// curl --cacert) accepts the server; one that checks only the system's
// store refuses it. Nothing is read from or kept in the tree.

#include <string>
#include <vector>

#include "tests/support/http/tls_identity.h"

namespace mirelon::test {

class TestCertificateAuthority {
 public:
  // A fresh P-256 key and its self-signed CA certificate, valid from an
  // hour ago for a day. Aborts the process if OpenSSL refuses (no test
  // could go on).
  TestCertificateAuthority();
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  // The CA certificate in PEM.
  const std::string& certificate_pem() const { return pem_; }

  // A server context with a fresh key and a certificate for `dns_names`
  // (wildcards such as "*.storage.mirelon.test" allowed) signed by this
  // authority; null if OpenSSL refuses.
  SslCtxPtr server_context(const std::vector<std::string>& dns_names) const;

  struct Keys;

 private:
  Keys* keys_;
  std::string pem_;
};

}  // namespace mirelon::test
