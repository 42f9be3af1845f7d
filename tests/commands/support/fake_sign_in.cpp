/*
 * Scripts a sign-in test double: the answer_ and throw_ setters store, under one mutex, the
 * outcome and text for later calls. Each sign_in call records its request, then returns the code,
 * fails with the text, or throws. requests() hands back a copy of everything recorded.
 */
#include "tests/commands/support/fake_sign_in.h"

#include <new>
#include <stdexcept>
#include <utility>

namespace mirelon::test {

void FakeSignIn::answer_code(std::string code) {
  std::lock_guard lock(mutex_);
  outcome_ = Outcome::Code;
  text_ = std::move(code);
}

void FakeSignIn::answer_error(std::string text) {
  std::lock_guard lock(mutex_);
  outcome_ = Outcome::Error;
  text_ = std::move(text);
}

void FakeSignIn::throw_runtime_error(std::string what) {
  std::lock_guard lock(mutex_);
  outcome_ = Outcome::RuntimeError;
  text_ = std::move(what);
}

void FakeSignIn::throw_bad_alloc() {
  std::lock_guard lock(mutex_);
  outcome_ = Outcome::BadAlloc;
}

core::Result<std::string> FakeSignIn::sign_in(account::SignInRequest request) {
  std::unique_lock lock(mutex_);
  // The request is kept even when the call then fails or throws.
  requests_.push_back(std::move(request));
  switch (outcome_) {
    case Outcome::Code: return text_;
    case Outcome::Error: return core::fail(text_);
    case Outcome::RuntimeError: throw std::runtime_error(text_);
    case Outcome::BadAlloc: throw std::bad_alloc();
  }
  return core::fail("unreachable");
}

std::vector<account::SignInRequest> FakeSignIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace mirelon::test
