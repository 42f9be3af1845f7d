#include "account/web_origin.h"

#include <gtest/gtest.h>

#include <string>

namespace mirelon::account {
namespace {

struct OriginCase {
  std::string text;
  bool valid;
};

TEST(WebOrigin, AcceptsOnlyABareOrigin) {
  const OriginCase cases[] = {
      // A bare host, a port, an IPv4 address, a bracketed IPv6 address.
      {"https://mirelon.app", true},
      {"http://localhost:5173", true},
      {"https://127.0.0.1:8443", true},
      {"http://[::1]:3000", true},
      {"https://Mirelon.App", true},
      {"https://a-b.c", true},
      // Trailing slashes go before the check.
      {"https://mirelon.app/", true},
      {"http://localhost:5173///", true},
      // Nothing, or only slashes, after the scheme.
      {"https://", false},
      {"http://", false},
      {"https:///", false},
      {"http:////", false},
      // Schemes: lower case only, and only these two.
      {"HTTPS://mirelon.app", false},
      {"Http://mirelon.app", false},
      {"ftp://mirelon.app", false},
      {"mirelon.app", false},
      {"https:/mirelon.app", false},
      {"", false},
      // A path, a query, a fragment, user information, blanks.
      {"https://mirelon.app/login", false},
      {"https://mirelon.app/x/", false},
      {"https://mirelon.app?x=1", false},
      {"https://mirelon.app#x", false},
      {"https://user@mirelon.app", false},
      {"https://user:pw@mirelon.app", false},
      {"https://mirelon .app", false},
      {"https://mirelon.app ", false},
      {" https://mirelon.app", false},
      {"https://mirelon.app\t", false},
      // "http://" after "https" is not a second chance: the rest holds slashes.
      {"https://http://x", false},
      // Non-ASCII and control bytes.
      {"https://mir\xC3\xA9lon.app", false},
      {"https://mirelon.app\xFF", false},
      {std::string("https://mirelon.app\0", 20), false},
      {"https://under_score.app", false},
  };
  for (const OriginCase& c : cases) {
    EXPECT_EQ(is_valid_web_origin(c.text), c.valid) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace mirelon::account
