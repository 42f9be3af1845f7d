#pragma once
// Desktop sign-in as the commands see it: desktop_login checks the page's
// values, builds a SignInRequest and hands it to a SignIn on a blocking
// worker. The program's SignIn opens the sign-in page in the system browser
// and waits on a loopback listener for the browser to come back; tests and
// the fuzzer inject one that answers at once.

#include <optional>
#include <string>

#include "core/base/result.h"

namespace mirelon::account {

// The checked arguments of desktop_login, owned by the blocking work.
struct SignInRequest {
  // Passed is_valid_web_origin; kept as the page wrote it.
  std::string web_origin;
  // Absent when the page gave none (or null).
  std::optional<std::string> provider;
  // The page's `mode` was exactly "register": open the registration page.
  // (`register` itself is a C++ keyword.)
  bool register_account = false;
  // One or more hexadecimal digits each.
  std::string challenge;
  std::string state;

  friend bool operator==(const SignInRequest&, const SignInRequest&) = default;
};

class SignIn {
 public:
  virtual ~SignIn() = default;

  // A blocking worker of the command run time; blocks until the browser
  // comes back or the routine gives up (minutes). Answers the sign-in code
  // (a non-empty text of hexadecimal digits) or the error text the page
  // shows. May be called again while an earlier call still waits.
  virtual core::Result<std::string> sign_in(SignInRequest request) = 0;
};

}  // namespace mirelon::account
