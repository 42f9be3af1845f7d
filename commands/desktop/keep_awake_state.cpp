/*
 * Guards a single keep-awake request behind a mutex. A request is taken from the platform only
 * when enabled and none is held, and released only when disabled and one is held. An exception
 * inside the lock marks the state broken, so later calls fail.
 */
#include "commands/desktop/keep_awake_state.h"

#include <utility>

namespace mirelon::commands {

shell::KeepAwakeReason keep_awake_reason() {
  return {.application = "Mirelon", .identifier = "app.mirelon.desktop", .reason = "Playing audio"};
}

core::Status KeepAwakeState::set(bool enabled) {
  std::lock_guard lock(mutex_);
  if (broken_) return core::fail("keep-awake state poisoned");
  try {
    if (enabled && request_ == nullptr) {
      auto taken = platform_ != nullptr ? platform_->take(keep_awake_reason())
                                        : core::fail("no keep-awake service in this shell");
      if (!taken.ok()) return core::fail("keep-awake failed: " + std::move(taken).error().text);
      request_ = std::move(taken).value();
    } else if (!enabled && request_ != nullptr) {
      request_.reset();
    }
    return {};
  } catch (...) {
    // This is set before rethrowing, so every later call refuses instead of acting on a
    // half-finished change.
    broken_ = true;
    throw;
  }
}

bool KeepAwakeState::holding() const {
  std::lock_guard lock(mutex_);
  return request_ != nullptr;
}

}  // namespace mirelon::commands
