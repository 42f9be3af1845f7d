#include "core/base/wake_flag.h"

namespace mirelon::core {

void WakeFlag::raise() {
  std::lock_guard lock(mutex_);
  raised_ = true;
  ++changes_;
  changed_.notify_all();
}

void WakeFlag::lower() {
  std::lock_guard lock(mutex_);
  raised_ = false;
}

bool WakeFlag::raised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}

bool WakeFlag::wait_raised_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    changed_.wait(lock, [&] { return raised_; });
    return true;
  }
  return changed_.wait_until(lock, deadline, [&] { return raised_; });
}

bool WakeFlag::wait_raised_or(const std::function<bool()>& time_is_up) const {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (raised_) return true;
    const std::uint64_t seen = changes_;
    // Asked without the lock: the clock takes its own lock to read its
    // time, and nudges under it. A nudge in between moves changes_ on, so
    // the wait below returns at once and nothing is missed.
    lock.unlock();
    const bool up = time_is_up();
    lock.lock();
    if (raised_) return true;
    if (up) return false;
    changed_.wait(lock, [&] { return changes_ != seen; });
  }
}

void WakeFlag::nudge() const {
  std::lock_guard lock(mutex_);
  ++changes_;
  changed_.notify_all();
}

}  // namespace mirelon::core
