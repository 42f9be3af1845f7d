// The texts of desktop sign-in: percent-encoding, the sign-in page's
// address and the reading of the browser's callback request.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/request_query.h"
#include "account/sign_in_url.h"

namespace mirelon::account {
namespace {

TEST(PercentEncode, KeepsUnreservedBytesAndEscapesTheRest) {
  const struct {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"http://127.0.0.1:4711/cb", "http%3A%2F%2F127.0.0.1%3A4711%2Fcb"},
      {"a b+c&d=e?f#g%h", "a%20b%2Bc%26d%3De%3Ff%23g%25h"},
      // Below 16: a leading zero; NUL and DEL too.
      {std::string("\n\t\0\x7f", 4), "%0A%09%00%7F"},
      // One escape per UTF-8 byte, upper-case digits.
      {"\xC3\xA9", "%C3%A9"},
      {"\xF0\x9F\x8E\xB8", "%F0%9F%8E%B8"},
      // Bytes that are not UTF-8 are escaped all the same.
      {"\xFF\xFE", "%FF%FE"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
}

TEST(SignInPageUrl, KeysInOrderWithTheCallbackEncoded) {
  const std::string callback = sign_in_callback_address(4711);
  EXPECT_EQ(callback, "http://127.0.0.1:4711/cb");
  const std::string start = "https://mirelon.app/login?desktop_auth=http%3A%2F%2F127.0.0.1%3A4711%2Fcb"
                            "&desktop_challenge=C0FFEE&desktop_state=abc123";
  const struct {
    std::string origin;
    std::optional<std::string_view> provider;
    bool register_account;
    std::string url;
  } cases[] = {
      {"https://mirelon.app", std::nullopt, false, start},
      // Trailing slashes go: "/login" follows the host directly.
      {"https://mirelon.app///", std::nullopt, false, start},
      {"https://mirelon.app", "google", true, start + "&provider=google&mode=register"},
      {"https://mirelon.app", "google", false, start + "&provider=google"},
      {"https://mirelon.app", std::nullopt, true, start + "&mode=register"},
      // An empty provider adds nothing; any other is encoded.
      {"https://mirelon.app", "", false, start},
      {"https://mirelon.app", "a b&mode=x", false, start + "&provider=a%20b%26mode%3Dx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign_in_page_url({.web_origin = c.origin,
                                .callback_address = callback,
                                .challenge = "C0FFEE",
                                .state = "abc123",
                                .provider = c.provider,
                                .register_account = c.register_account}),
              c.url);
  }
  EXPECT_EQ(sign_in_page_url({.web_origin = "http://[::1]:3000/",
                              .callback_address = sign_in_callback_address(1),
                              .challenge = "0",
                              .state = "f",
                              .provider = std::nullopt}),
            "http://[::1]:3000/login?desktop_auth=http%3A%2F%2F127.0.0.1%3A1%2Fcb&desktop_challenge=0&desktop_state=f");
}

TEST(RequestQueryParam, ReadsTheRequestLineOnly) {
  const struct {
    std::string request;
    std::string key;
    std::optional<std::string> value;
  } cases[] = {
      {"GET /cb?state=ab&code=12 HTTP/1.1\r\nHost: x\r\n\r\n", "state", "ab"},
      {"GET /cb?state=ab&code=12 HTTP/1.1\r\nHost: x\r\n\r\n", "code", "12"},
      // The order of the pairs does not matter; any path and method do.
      {"POST /elsewhere?code=12&state=ab HTTP/1.1\r\n", "state", "ab"},
      // A first empty value is passed over; a later one counts.
      {"GET /cb?state=&state=ab HTTP/1.1\r\n", "state", "ab"},
      {"GET /cb?state=&x=1 HTTP/1.1\r\n", "state", std::nullopt},
      // Names match exactly; a pair without '=' is skipped.
      {"GET /cb?State=ab&state HTTP/1.1\r\n", "state", std::nullopt},
      {"GET /cb?xstate=1&state=2 HTTP/1.1\r\n", "state", "2"},
      // Values unchanged: no percent-decoding, '+' stays, '=' after the first stays.
      {"GET /cb?code=%41+b=c HTTP/1.1\r\n", "code", "%41+b=c"},
      // The query starts at the first '?' of the target.
      {"GET /cb?a=1?state=x HTTP/1.1\r\n", "a", "1?state=x"},
      // No query, no target, no request line.
      {"GET /cb HTTP/1.1\r\n", "state", std::nullopt},
      {"GET\r\n", "state", std::nullopt},
      {"", "state", std::nullopt},
      // A text without a line feed is one line; the CR before LF is not part of it.
      {"GET /cb?state=ab", "state", "ab"},
      {"GET /cb?state=ab\r\nX: ?state=zz", "state", "ab"},
      // Headers are never read.
      {"GET / HTTP/1.1\r\nReferer: /cb?state=ab\r\n", "state", std::nullopt},
      // The target ends at the next blank; a double blank leaves it empty.
      {"GET /cb?state=a b HTTP/1.1", "state", "a"},
      {"GET  /cb?state=ab HTTP/1.1", "state", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_query_param(c.request, c.key), c.value) << c.request << " / " << c.key;
  }
}

}  // namespace
}  // namespace mirelon::account
