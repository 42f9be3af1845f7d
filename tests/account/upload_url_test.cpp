// Which URLs an upload may go to, and the host the request then goes to.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/upload/upload_url.h"

namespace mirelon::account {
namespace {

constexpr std::string_view kDomain = "storage.mirelon.test";

std::optional<std::string> host_of(CURLU* url) {
  char* host = nullptr;
  if (curl_url_get(url, CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::string text(host);
  curl_free(host);
  return text;
}

TEST(UploadUrl, HttpsUnderTheStorageDomainOnly) {
  const struct {
    std::string url;
    std::optional<std::string> host;  // none: "not an upload URL"
  } cases[] = {
      {"https://songs.storage.mirelon.test/a/b.m4a?X-Sig=secret", "songs.storage.mirelon.test"},
      {"https://a.b.storage.mirelon.test/", "a.b.storage.mirelon.test"},
      // Scheme and host as a standard parser gives them: lower case.
      {"HTTPS://Songs.STORAGE.Mirelon.Test/x", "songs.storage.mirelon.test"},
      // User information and a port are not looked at.
      {"https://user:pw@songs.storage.mirelon.test:8443/x", "songs.storage.mirelon.test"},
      // A non-ASCII name is compared, and asked for, in its punycode form.
      {"https://b\xC3\xBC" "cher.storage.mirelon.test/x", "xn--bcher-kva.storage.mirelon.test"},
      {"https://B\xC3\x9C" "CHER.storage.mirelon.test/x", "xn--bcher-kva.storage.mirelon.test"},
      // Refused: another scheme, the domain alone, the domain's letters
      // without the dot, another domain, a trailing dot, IP literals.
      {"http://songs.storage.mirelon.test/x", std::nullopt},
      {"ftp://songs.storage.mirelon.test/x", std::nullopt},
      {"https://storage.mirelon.test/x", std::nullopt},
      {"https://.storage.mirelon.test/x", std::nullopt},
      {"https://evilstorage.mirelon.test/x", std::nullopt},
      {"https://storage.mirelon.test.evil.example/x", std::nullopt},
      {"https://songs.storage.mirelon.test./x", std::nullopt},
      {"https://127.0.0.1/x", std::nullopt},
      {"https://[::1]/x", std::nullopt},
      // The user information is not the host.
      {"https://songs.storage.mirelon.test@evil.example/x", std::nullopt},
      // Not a URL at all.
      {"", std::nullopt},
      {"https://", std::nullopt},
      {"songs.storage.mirelon.test/x", std::nullopt},
      {"https://so ngs.storage.mirelon.test/x", std::nullopt},
      {std::string("https://songs.storage.mirelon.test/\0x", 36), std::nullopt},
  };
  for (const auto& c : cases) {
    core::Result<core::CurlUrl> parsed = parse_upload_url(c.url, kDomain);
    if (!c.host) {
      ASSERT_FALSE(parsed.ok()) << c.url;
      EXPECT_EQ(parsed.error().text, "not an upload URL") << c.url;
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << c.url << ": " << parsed.error().text;
    EXPECT_EQ(host_of(parsed.value().get()), c.host) << c.url;
  }
}

}  // namespace
}  // namespace mirelon::account
