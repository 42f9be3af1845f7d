#pragma once
// Time as the engine and the downloads see it. Everything that waits or
// measures an interval takes a Clock, so tests drive time by hand instead of
// sleeping (tests/support/fake_clock.h).

#include <chrono>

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
};

// The monotonic system clock, shared by the whole process.
Clock& system_clock();

}  // namespace mirelon::core
