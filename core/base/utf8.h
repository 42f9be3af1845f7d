#pragma once
// Outside bytes as valid UTF-8 text: decoded header values, and text that
// goes into JSON (a JSON text must be valid UTF-8, and a writer must never
// fail on a device name or an error message that came from outside).

#include <cstddef>
#include <string>
#include <string_view>

namespace mirelon::core {

// The text unchanged when it is valid UTF-8; otherwise each maximal ill-formed
// subsequence is replaced by U+FFFD (the replacement practice Unicode
// recommends), so "a\xC3" becomes "a\uFFFD" and "\xF0\x9F\x8E" one U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Any thread; never allocates.
bool is_valid_utf8(std::string_view text);

// Any thread; never allocates. How many bytes the first `characters`
// characters of `text` take (all of it when it has no more), each maximal
// ill-formed subsequence counting as the one U+FFFD that to_valid_utf8 makes
// of it; so a cut there never splits a sequence. Reads at most one byte
// past the cut.
std::size_t utf8_prefix_size(std::string_view text, std::size_t characters);

}  // namespace mirelon::core
