#pragma once
// A clock that moves only when told. Two ways to use it:
// - manual (default): sleep_for blocks the sleeping thread until the test
//   advances time past its deadline; the test can wait until a given number
//   of threads are asleep, so a threaded test needs no real sleeps;
// - auto-advance: sleep_for moves time forward at once and returns, for code
//   on the test's own thread that waits between retries.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "core/base/clock.h"

namespace mirelon::test {

class FakeClock final : public core::Clock {
 public:
  explicit FakeClock(bool auto_advance = false) : auto_advance_(auto_advance) {}

  time_point now() const override;
  void sleep_for(duration d) override;
  // Blocks (counted as a sleeper) until `flag` is raised or time reaches
  // `deadline`; in auto-advance mode an unraised flag moves time to a
  // finite deadline at once.
  bool wait_until(const core::WakeFlag& flag, time_point deadline) override;

  // Test thread: moves time forward and wakes the sleepers whose deadline passed.
  void advance(duration d);
  // Test thread: blocks until at least `n` threads sleep on this clock.
  void wait_for_sleepers(std::size_t n) const;
  std::size_t sleepers() const;
  // Total time slept through sleep_for, in either mode.
  duration slept() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  time_point now_{};
  duration slept_{};
  std::size_t sleepers_ = 0;
  std::vector<const core::WakeFlag*> waiting_flags_;
  bool auto_advance_;
};

}  // namespace mirelon::test
