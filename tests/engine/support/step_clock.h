#pragma once
// A manual clock for engine tests that knows who sleeps on it. Time moves
// only when the test advances it; every sleep_for blocks its thread until
// then. Sleeps are counted per thread name (the name the system keeps, cut
// to 15 bytes: "native-audio-ho" for the housekeeping thread), so a test can
// let one periodic thread run exactly one more pass:
//
//   clock.wait_until_asleep(name);       // its deadline is fixed
//   auto before = clock.sleeps_of(name);
//   clock.advance(period);               // wakes it
//   clock.wait_for_sleeps(name, before + 1);  // it ran one pass and sleeps again
//
// A wait_until (the MIDI thread's wait for a control message) counts as a
// sleep like sleep_for; it ends early when its flag is raised.
//
// Every wait is bounded by real time (the recording's kWaitLimit), so a
// broken test fails instead of hanging.

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"

namespace mirelon::test {

class StepClock final : public core::Clock {
 public:
  // Any thread.
  time_point now() const override;
  // Any thread; blocks until the test advances time past now() + d.
  void sleep_for(duration d) override;
  // Any thread; blocks until `flag` is raised or the test advances time to
  // `deadline`.
  bool wait_until(const core::WakeFlag& flag, time_point deadline) override;

  // Test thread: moves time forward and wakes the sleepers whose deadline passed.
  void advance(duration d);

  // Any thread. Sleeps begun so far by threads named `thread`.
  std::size_t sleeps_of(std::string_view thread) const;
  // Test thread; blocks until threads named `thread` have begun `count`
  // sleeps. False when the bound passed first.
  bool wait_for_sleeps(std::string_view thread, std::size_t count) const;
  // Any thread. Whether a thread named `thread` sleeps right now.
  bool asleep(std::string_view thread) const;
  // Test thread; blocks until a thread named `thread` sleeps right now.
  bool wait_until_asleep(std::string_view thread) const;
  // Test thread: lets the periodic thread `thread` run exactly one more pass
  // of `period` (other sleepers whose deadline passes run as well).
  bool run_one_pass(std::string_view thread, duration period);

 private:
  struct Sleeps {
    std::size_t begun = 0;
    std::size_t ended = 0;
  };

  // Under mutex_.
  bool sleeping(std::string_view thread) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  time_point now_{};
  std::map<std::string, Sleeps, std::less<>> by_thread_;
  // The flags of the wait_until calls under way, nudged when time moves.
  std::vector<const core::WakeFlag*> waiting_flags_;
};

// Any thread. The name the system keeps for the calling thread.
std::string current_thread_name();
// Any thread. Names the calling thread (cut to 15 bytes).
void name_current_thread(std::string_view name);

}  // namespace mirelon::test
