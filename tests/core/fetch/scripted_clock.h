#pragma once
// The clock of the download tests. Time stands still unless the download
// sleeps (a wait between attempts, which returns at once and is added up for
// the test to check) or the test makes the transfer in progress time out, so
// no answer is ever late by accident on a loaded machine, and no test waits
// for a real timeout.

#include <functional>
#include <mutex>

#include "core/base/clock.h"

namespace mirelon::test {

class ScriptedClock final : public core::Clock {
 public:
  // Any thread.
  time_point now() const override {
    std::lock_guard lock(mutex_);
    if (jump_ > duration::zero()) now_ += jump_;
    return now_;
  }

  // The downloading thread: moves time on at once; ends a timeout forced by
  // time_out_transfer().
  void sleep_for(duration d) override {
    std::function<void(duration)> hook;
    duration total;
    {
      std::lock_guard lock(mutex_);
      now_ += d;
      slept_ += d;
      jump_ = duration::zero();
      total = slept_;
      hook = on_sleep_;
    }
    if (hook) hook(total);
  }

  // Test thread, while the download is inside a transfer (the server has
  // seen its request): every reading of the clock moves `timeout` on until
  // the download next sleeps, so that transfer times out at its next look at
  // the clock, however late its last bytes were taken in. A download sleeps
  // before each next request; after its last one, the test calls
  // stand_still().
  void time_out_transfer(duration timeout) {
    std::lock_guard lock(mutex_);
    jump_ = timeout;
  }
  void stand_still() {
    std::lock_guard lock(mutex_);
    jump_ = duration::zero();
  }

  duration slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
  }

  // Called after every sleep with the total slept so far, on the sleeping
  // thread: lets a test act at a precise point of a wait.
  void on_sleep(std::function<void(duration)> hook) {
    std::lock_guard lock(mutex_);
    on_sleep_ = std::move(hook);
  }

 private:
  mutable std::mutex mutex_;
  mutable time_point now_{};
  duration jump_{};
  duration slept_{};
  std::function<void(duration)> on_sleep_;
};

}  // namespace mirelon::test
