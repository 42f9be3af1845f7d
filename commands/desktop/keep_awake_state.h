#pragma once
// The keep-awake state of desktop_set_keep_awake: a lock around the one
// keep-awake request held while the page asks for it, and the platform
// that grants requests.

#include <memory>
#include <mutex>

#include "core/base/result.h"
#include "shell/api/keep_awake.h"

namespace mirelon::commands {

// What every request says of itself, where the system asks.
shell::KeepAwakeReason keep_awake_reason();

class KeepAwakeState {
 public:
  explicit KeepAwakeState(std::shared_ptr<shell::KeepAwake> platform) : platform_(std::move(platform)) {}
  // Releases a request still held before anything else goes.
  ~KeepAwakeState() = default;
  KeepAwakeState(const KeepAwakeState&) = delete;
  KeepAwakeState& operator=(const KeepAwakeState&) = delete;

  // Main thread; may block while the platform answers (bounded). Enabled
  // and none held: takes a request ("keep-awake failed: {}" when the system
  // refuses, nothing held then); disabled and one held: releases it;
  // otherwise nothing. "keep-awake state poisoned" once an exception has
  // left the locked section; the exception itself goes on to the caller.
  core::Status set(bool enabled);

  // Any thread; never blocks for long.
  bool holding() const;

 private:
  mutable std::mutex mutex_;
  const std::shared_ptr<shell::KeepAwake> platform_;
  bool broken_ = false;
  // Declared after the platform, so it is released before it.
  std::unique_ptr<shell::KeepAwakeRequest> request_;
};

}  // namespace mirelon::commands
