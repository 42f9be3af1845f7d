#pragma once
// Decoding of %XX escapes in request header values (the stable key and the
// clip id that the front end sends with raw byte bodies).

#include <string>
#include <string_view>

namespace mirelon::core {

// Any thread; never fails. Each '%' followed by two hexadecimal digits (either
// case) becomes that byte; every other byte, '+' and a lone '%' included,
// stays as it is ("%%41" gives "%A", a trailing "%4" stays). The result is
// UTF-8 text: ill-formed sequences become U+FFFD per maximal subpart.
std::string percent_decode(std::string_view text);

}  // namespace mirelon::core
