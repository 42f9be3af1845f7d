/*
 * Implements the manual test clock. Each sleep_for or wait_until records a begun sleep under the
 * caller's system thread name and blocks until advance moves now_ past its deadline or its flag is
 * raised. It then records an ended sleep. One mutex guards now_, the per-name counters and the
 * list of flags under wait. The condition variable changed_ is notified on every change, so
 * sleepers and the test's waits both re-check. The test reads the counters to see that a named
 * thread is parked before advancing, and run_one_pass chains those steps into a single pass.
 */
#include "tests/engine/support/step_clock.h"

#include <pthread.h>

#include <algorithm>

#include "shell/headless/recording.h"

namespace mirelon::test {

using shell::headless::kWaitLimit;

std::string current_thread_name() {
  // Sixteen bytes is the kernel's limit of 15 name bytes plus the terminator. If the lookup fails,
  // the name is empty, and every such thread's sleeps are counted under that one key.
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

void name_current_thread(std::string_view name) {
  // Cut to 15 bytes first, because pthread_setname_np rejects a longer name and would leave the
  // thread unnamed.
  const std::string cut(name.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

StepClock::time_point StepClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void StepClock::sleep_for(duration d) {
  const std::string name = current_thread_name();
  std::unique_lock lock(mutex_);
  const time_point deadline = now_ + d;
  Sleeps& sleeps = by_thread_[name];
  // Counting and notifying before the wait lets wait_until_asleep see this thread parked once its
  // deadline is already fixed.
  ++sleeps.begun;
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= deadline; });
  ++sleeps.ended;
  changed_.notify_all();
}

bool StepClock::wait_until(const core::WakeFlag& flag, time_point deadline) {
  const std::string name = current_thread_name();
  {
    std::lock_guard lock(mutex_);
    ++by_thread_[name].begun;
    waiting_flags_.push_back(&flag);
  }
  changed_.notify_all();
  // The mutex must be released here, since the predicate calls now(), which locks mutex_ itself.
  const bool raised = flag.wait_raised_or([&] { return now() >= deadline; });
  {
    std::lock_guard lock(mutex_);
    ++by_thread_[name].ended;
    waiting_flags_.erase(std::find(waiting_flags_.begin(), waiting_flags_.end(), &flag));
  }
  changed_.notify_all();
  return raised;
}

void StepClock::advance(duration d) {
  {
    std::lock_guard lock(mutex_);
    now_ += d;
    // Nudging every waiting flag under the lock lets each wait_until re-check its deadline against
    // the new time.
    for (const core::WakeFlag* flag : waiting_flags_) flag->nudge();
  }
  changed_.notify_all();
}

std::size_t StepClock::sleeps_of(std::string_view thread) const {
  std::lock_guard lock(mutex_);
  const auto found = by_thread_.find(thread);
  return found == by_thread_.end() ? 0 : found->second.begun;
}

bool StepClock::wait_for_sleeps(std::string_view thread, std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [&] {
    const auto found = by_thread_.find(thread);
    return found != by_thread_.end() && found->second.begun >= count;
  });
}

bool StepClock::sleeping(std::string_view thread) const {
  // Takes no lock; both callers hold mutex_ around it.
  const auto found = by_thread_.find(thread);
  return found != by_thread_.end() && found->second.begun > found->second.ended;
}

bool StepClock::asleep(std::string_view thread) const {
  std::lock_guard lock(mutex_);
  return sleeping(thread);
}

bool StepClock::wait_until_asleep(std::string_view thread) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [&] { return sleeping(thread); });
}

bool StepClock::run_one_pass(std::string_view thread, duration period) {
  if (!wait_until_asleep(thread)) return false;
  // Counted while the thread is parked. If before is 3, the pass is done once a fourth sleep
  // begins, meaning the thread woke, ran and parked again.
  const std::size_t before = sleeps_of(thread);
  advance(period);
  return wait_for_sleeps(thread, before + 1);
}

}  // namespace mirelon::test
