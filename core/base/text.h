#pragma once
// Small text helpers shared by every subsystem.

#include <cstddef>
#include <string>
#include <string_view>

namespace mirelon::core {

// Outside text (a cache key, a clip id, a URL) made safe for one diagnostic
// line: control bytes and DEL become \n, \r, \t or \xHH and a backslash
// becomes \\, so the text can never start a forged line of its own.
std::string escape_for_log(std::string_view text);

// How much of an outside value an error text quotes: a huge value of the
// wrong kind must not come back as a huge answer.
inline constexpr std::size_t kQuotedValueCharacters = 200;

// Any thread. The part of an outside value that an error text quotes: its
// first kQuotedValueCharacters characters as valid UTF-8 (to_valid_utf8),
// then "…" (U+2026) when the value goes on. Reads the value no further than the
// cut, so its cost does not grow with the value.
std::string quoted_part(std::string_view value);

}  // namespace mirelon::core
