#pragma once
// How the program stops when start-up or setup cannot go on: one message on
// standard error and exit status 101, without running exit handlers or
// destructors (other threads may still be using what they would free).

#include <string>
#include <string_view>

namespace mirelon::desktop {

inline constexpr int kFatalExitStatus = 101;

// Any thread; never returns.
[[noreturn]] void fatal_stop(std::string_view message);

// A system error as the program writes it: "{message} (os error {code})".
std::string os_error_text(int code);

}  // namespace mirelon::desktop
