#pragma once
// Outside bytes as valid UTF-8 text: decoded header values, and text that
// goes into JSON (a JSON text must be valid UTF-8, and a writer must never
// fail on a device name or an error message that came from outside).

#include <string>
#include <string_view>

namespace mirelon::core {

// The text unchanged when it is valid UTF-8; otherwise each maximal ill-formed
// subsequence is replaced by U+FFFD (the replacement practice Unicode
// recommends), so "a\xC3" becomes "a\uFFFD" and "\xF0\x9F\x8E" one U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Any thread; never allocates.
bool is_valid_utf8(std::string_view text);

}  // namespace mirelon::core
