#include "tests/support/fake_clock.h"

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

void FakeClock::advance(duration d) {
  std::lock_guard lock(mutex_);
  now_ += d;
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
