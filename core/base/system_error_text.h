#pragma once
// An operating-system error as the system's texts show it: the system's
// message for the code, then the code in decimal, "{} (os error {})".

#include <string>
#include <system_error>

namespace mirelon::core {

// Any thread; never blocks. "Connection refused (os error 111)".
std::string system_error_text(int code);
// The same for an error code of the system category (std::thread's start
// failure); a code of another category is its own message alone.
std::string system_error_text(const std::error_code& code);

}  // namespace mirelon::core
