/*
 * Decides whether text is a bare http or https origin by dropping the scheme and any trailing
 * slashes, then checking each remaining byte against a fixed set.
 */
#include "account/web_origin.h"

#include <algorithm>

namespace mirelon::account {
namespace {

bool is_origin_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '[' || c == ']';
}

}  // namespace

bool is_valid_web_origin(std::string_view text) noexcept {
  std::string_view rest;
  if (text.starts_with("https://")) {
    rest = text.substr(8);
  } else if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else {
    return false;
  }
  while (rest.ends_with('/')) rest.remove_suffix(1);
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), is_origin_byte);
}

}  // namespace mirelon::account
