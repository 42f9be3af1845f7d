#pragma once
// The address the system browser opens for desktop sign-in, and the
// percent-encoding it uses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirelon::account {

// Any thread; never fails. Every byte that is an ASCII letter, a digit or
// one of - . _ ~ stays; every other byte becomes '%' and two upper-case
// hexadecimal digits ("a:b\n" -> "a%3Ab%0A"), a character of several UTF-8
// bytes one escape per byte.
std::string percent_encode(std::string_view text);

// "http://127.0.0.1:{port}/cb": where the browser comes back to.
std::string sign_in_callback_address(std::uint16_t port);

struct SignInPage {
  // A web origin that passed is_valid_web_origin; trailing '/' are dropped.
  std::string_view web_origin;
  std::string_view callback_address;
  // Hexadecimal digits, checked by the command; written as they are.
  std::string_view challenge;
  std::string_view state;
  // Written only when present and not empty.
  std::optional<std::string_view> provider;
  bool register_account = false;
};

// Any thread; never fails. "{origin}/login?desktop_auth={callback,
// encoded}&desktop_challenge={}&desktop_state={}", then "&provider={encoded}"
// and "&mode=register" when asked for.
std::string sign_in_page_url(const SignInPage& page);

}  // namespace mirelon::account
