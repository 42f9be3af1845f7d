#pragma once
// A flag that one thread waits to see raised, through a Clock, and any
// thread raises: the MIDI thread waits at most 500 ms of its clock for a
// control message, and a message that arrives ends the wait at once.
// Clock::wait_until does the waiting, so a test clock decides when the
// time limit has passed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace mirelon::core {

class WakeFlag {
 public:
  // Any thread; never blocks for long. Raising wakes the waiter.
  void raise();
  void lower();
  bool raised() const;

  // The waiting itself, for the clocks' wait_until (their callers use
  // Clock::wait_until).
  //
  // Any thread; blocks until the flag is raised or the steady clock reaches
  // `deadline` (time_point::max(): no limit). True when raised.
  bool wait_raised_until(std::chrono::steady_clock::time_point deadline) const;
  // For a clock whose time a test moves. Any thread; blocks until the flag
  // is raised (true) or `time_is_up()` answers true (false). `time_is_up`
  // runs without the flag's lock held, and again after every raise and
  // nudge.
  bool wait_raised_or(const std::function<bool()>& time_is_up) const;
  // Any thread; never blocks for long. Makes wait_raised_or ask its
  // `time_is_up` again: such a clock nudges the flags waited on whenever
  // its time moves.
  void nudge() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool raised_ = false;
  mutable std::uint64_t changes_ = 0;
};

}  // namespace mirelon::core
