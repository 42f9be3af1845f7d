#pragma once
// Time as the engine and the downloads see it. Everything that waits or
// measures an interval takes a Clock, so tests drive time by hand instead of
// sleeping (tests/support/fake_clock.h).

#include <chrono>
#include <memory>

#include "core/base/wake_flag.h"

namespace mirelon::core {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Any thread; never blocks.
  virtual time_point now() const = 0;
  // Any thread; blocks the caller for `d` of this clock's time.
  virtual void sleep_for(duration d) = 0;
  // Any thread; blocks the caller until `flag` is raised or this clock
  // reaches `deadline` (time_point::max(): no limit). True when raised.
  // The default suits a clock that runs with the system's steady time; a
  // clock whose time a test moves overrides it.
  virtual bool wait_until(const WakeFlag& flag, time_point deadline) {
    return flag.wait_raised_until(deadline);
  }
};

// The monotonic system clock, shared by the whole process.
Clock& system_clock();
// The same clock as a shared reference, for the services that keep one.
std::shared_ptr<Clock> shared_system_clock();

}  // namespace mirelon::core
