/*
 * A test clock whose time moves only through advance() or, in auto-advance mode, through the
 * sleeps and waits themselves. Without auto-advance, sleep_for and wait_until block and count as
 * sleepers until advance() carries the time past their deadline, so a test waits for sleepers
 * before advancing. Every change notifies changed_.
 */
#include "tests/support/fake_clock.h"

#include <algorithm>

namespace mirelon::test {

FakeClock::time_point FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClock::sleep_for(duration d) {
  std::unique_lock lock(mutex_);
  slept_ += d;
  if (auto_advance_) {
    now_ += d;
    changed_.notify_all();
    return;
  }
  const time_point deadline = now_ + d;
  ++sleepers_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= deadline; });
  --sleepers_;
  changed_.notify_all();
}

bool FakeClock::wait_until(const core::WakeFlag& flag, time_point deadline) {
  if (auto_advance_) {
    if (flag.raised()) return true;
    // An endless deadline cannot be jumped to, so this waits on the flag alone.
    if (deadline == time_point::max()) return flag.wait_raised_until(deadline);
    std::lock_guard lock(mutex_);
    if (now_ < deadline) {
      slept_ += deadline - now_;
      now_ = deadline;
    }
    changed_.notify_all();
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    ++sleepers_;
    waiting_flags_.push_back(&flag);
  }
  changed_.notify_all();
  const bool raised = flag.wait_raised_or([&] { return now() >= deadline; });
  std::lock_guard lock(mutex_);
  --sleepers_;
  waiting_flags_.erase(std::find(waiting_flags_.begin(), waiting_flags_.end(), &flag));
  changed_.notify_all();
  return raised;
}

void FakeClock::advance(duration d) {
  std::lock_guard lock(mutex_);
  now_ += d;
  // Nudging each waiting flag makes its waiter check now() against its deadline again.
  for (const core::WakeFlag* flag : waiting_flags_) flag->nudge();
  changed_.notify_all();
}

void FakeClock::wait_for_sleepers(std::size_t n) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sleepers_ >= n; });
}

std::size_t FakeClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

FakeClock::duration FakeClock::slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

}  // namespace mirelon::test
