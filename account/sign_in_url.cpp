/*
 * Builds the address the browser opens for sign-in. The loopback callback address and any provider
 * are percent-encoded byte by byte before they are appended as query values. The challenge and
 * state are written as given, since they are already hexadecimal.
 */
#include "account/sign_in_url.h"

#include <fmt/format.h>

namespace mirelon::account {
namespace {

bool is_unreserved(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      // High half of the byte, then low half: '/' is 0x2F, so byte >> 4 gives '2' and byte & 0x0F
      // gives 'F', which makes "%2F".
      encoded += kHexDigits[byte >> 4];
      encoded += kHexDigits[byte & 0x0F];
    }
  }
  return encoded;
}

std::string sign_in_callback_address(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/cb", port); }

std::string sign_in_page_url(const SignInPage& page) {
  std::string_view origin = page.web_origin;
  while (origin.ends_with('/')) origin.remove_suffix(1);
  std::string url = fmt::format("{}/login?desktop_auth={}&desktop_challenge={}&desktop_state={}", origin,
                                percent_encode(page.callback_address), page.challenge, page.state);
  if (page.provider && !page.provider->empty()) {
    url += "&provider=";
    url += percent_encode(*page.provider);
  }
  if (page.register_account) url += "&mode=register";
  return url;
}

}  // namespace mirelon::account
