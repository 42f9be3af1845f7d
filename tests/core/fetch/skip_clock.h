#pragma once
// Real time for the client's timeout, waits that return at once: the pauses
// between attempts cost a test nothing and are added up for it to check,
// while a stalled answer still times out after the short bound the test gave.

#include <functional>
#include <mutex>

#include "core/base/clock.h"

namespace mirelon::test {

class SkipClock final : public core::Clock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::now() + slept_;
  }

  void sleep_for(duration d) override {
    std::function<void(duration)> hook;
    duration total;
    {
      std::lock_guard lock(mutex_);
      slept_ += d;
      total = slept_;
      hook = on_sleep_;
    }
    if (hook) hook(total);
  }

  duration slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
  }

  // Called after every sleep with the total slept so far (on the sleeping
  // thread): lets a test act at a precise point of a wait.
  void on_sleep(std::function<void(duration)> hook) {
    std::lock_guard lock(mutex_);
    on_sleep_ = std::move(hook);
  }

 private:
  mutable std::mutex mutex_;
  duration slept_{};
  std::function<void(duration)> on_sleep_;
};

}  // namespace mirelon::test
