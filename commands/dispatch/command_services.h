#pragma once
// What the commands need beyond the shell's request and registered states:
// collaborators chosen by the program's setup (or a test), handed to the
// command handler once.

#include <memory>
#include <string_view>

#include "account/sign_in.h"

namespace mirelon::commands {

struct CommandServices {
  // desktop_login's sign-in routine: the browser and loopback listener in
  // the program, an instant fake in tests and the fuzzer.
  std::shared_ptr<account::SignIn> sign_in;
};

// desktop_login's answer, after its checks, when no sign-in was given.
inline constexpr std::string_view kNoSignInText = "sign-in is not available in this build";

}  // namespace mirelon::commands
