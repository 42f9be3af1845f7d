/*
 * Collects diagnostic lines through a DiagnosticCapture whose callback appends under the mutex, so
 * lines() may run while other threads write.
 */
#include "tests/support/captured_diagnostics.h"

#include <string_view>

namespace mirelon::test {

CapturedDiagnostics::CapturedDiagnostics()
    : capture_([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
      }) {}

std::vector<std::string> CapturedDiagnostics::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace mirelon::test
