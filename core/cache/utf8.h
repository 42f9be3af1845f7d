#pragma once
// Turning outside bytes into valid UTF-8 text.

#include <string>
#include <string_view>

namespace mirelon::core {

// The bytes as UTF-8 text, each ill-formed part replaced by U+FFFD following
// the Unicode practice of maximal subparts: the longest prefix of a
// well-formed sequence that the bytes begin, or else one lone byte, becomes
// one replacement character, and decoding resumes at the byte that broke it.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace mirelon::core
