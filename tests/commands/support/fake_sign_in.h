#pragma once
// A sign-in that answers at once, as scripted: a code, an error text, or an
// exception escaping it (a failed join of the blocking work). It keeps the
// requests it was given. Opens no browser and binds nothing.

#include <mutex>
#include <string>
#include <vector>

#include "account/sign_in.h"

namespace mirelon::test {

class FakeSignIn final : public account::SignIn {
 public:
  // Any thread. What the next calls do; the first is a code "c0de".
  void answer_code(std::string code);
  void answer_error(std::string text);
  void throw_runtime_error(std::string what);
  void throw_bad_alloc();

  // A blocking worker; never blocks.
  core::Result<std::string> sign_in(account::SignInRequest request) override;

  // Any thread.
  std::vector<account::SignInRequest> requests() const;

 private:
  enum class Outcome { Code, Error, RuntimeError, BadAlloc };

  mutable std::mutex mutex_;
  Outcome outcome_ = Outcome::Code;
  std::string text_ = "c0de";
  std::vector<account::SignInRequest> requests_;
};

}  // namespace mirelon::test
