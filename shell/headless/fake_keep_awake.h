#pragma once
// The headless keep-awake platform: it grants every request unless told to
// refuse, and counts what was taken and released.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/api/keep_awake.h"

namespace mirelon::shell::headless {

class FakeKeepAwake final : public KeepAwake {
 public:
  // Any thread; never blocks for long.
  core::Result<std::unique_ptr<KeepAwakeRequest>> take(const KeepAwakeReason& reason) override;

  // Test thread. From now on take() fails with `text` (none: grants again).
  void refuse_with(std::optional<std::string> text);
  // Test thread. The next take() throws, as a broken platform would.
  void throw_on_next_take() { throw_next_ = true; }

  int taken() const { return taken_.load(); }
  int released() const { return released_->load(); }
  int held() const { return taken() - released(); }
  KeepAwakeReason last_reason() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> refusal_;
  KeepAwakeReason last_reason_;
  std::atomic<bool> throw_next_ = false;
  std::atomic<int> taken_ = 0;
  // Shared with the requests, which may outlive the fake.
  std::shared_ptr<std::atomic<int>> released_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace mirelon::shell::headless
