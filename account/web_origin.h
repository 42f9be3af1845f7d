#pragma once
// The web origin that desktop sign-in opens its page under. The front end
// passes it with desktop_login; it becomes part of a URL handed to the
// system browser, so only a bare origin (scheme, host, optional port) may
// pass.

#include <string_view>

namespace mirelon::account {

// Any thread; never fails. True exactly when the text begins with
// "https://" or else "http://" (byte for byte, lower case), and the rest,
// once every trailing '/' is removed, is at least one byte of ASCII letters,
// digits, '-', '.', ':', '[' and ']'. A bare host, a host with a port and a
// bracketed IPv6 address pass; a path, a query, user information and any
// non-ASCII byte fail.
bool is_valid_web_origin(std::string_view text) noexcept;

}  // namespace mirelon::account
