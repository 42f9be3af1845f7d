/*
 * Reuses the folder named by the variable when the variable is already set. Otherwise it makes a
 * folder and sets the variable, and only that maker unsets it again.
 */
#include "tests/support/death_test_folder.h"

#include <stdlib.h>

#include <utility>

namespace mirelon::test {

DeathTestFolder::DeathTestFolder(std::string variable, std::string_view prefix) : variable_(std::move(variable)) {
  if (const char* inherited = ::getenv(variable_.c_str())) {
    path_ = inherited;
    return;
  }
  made_.emplace(prefix);
  path_ = made_->path();
  ::setenv(variable_.c_str(), path_.c_str(), 1);
}

DeathTestFolder::~DeathTestFolder() {
  if (made_) ::unsetenv(variable_.c_str());
}

}  // namespace mirelon::test
