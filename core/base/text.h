#pragma once
// Small text helpers shared by every subsystem.

#include <string>
#include <string_view>

namespace mirelon::core {

// Outside text (a cache key, a clip id, a URL) made safe for one diagnostic
// line: control bytes and DEL become \n, \r, \t or \xHH and a backslash
// becomes \\, so the text can never start a forged line of its own.
std::string escape_for_log(std::string_view text);

}  // namespace mirelon::core
