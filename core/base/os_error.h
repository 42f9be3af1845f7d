#pragma once
// Operating-system errors as the front end and the diagnostics read them:
// the system's message for the code, then the code in decimal,
// "No such file or directory (os error 2)".

#include <string>
#include <system_error>

namespace mirelon::core {

// Any thread; never blocks. `code` is an errno value (positive).
std::string os_error_text(int code);
// The same for an error code of the system or generic category; a code of
// another category is its own message alone.
std::string os_error_text(const std::error_code& code);

}  // namespace mirelon::core
