#pragma once
// Small waiting helpers for threaded tests. Every wait is bounded,
// so a broken test fails instead of hanging; a passing one never nears it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mirelon::test {

inline constexpr std::chrono::seconds kTestWaitLimit{60};

// Looks at `done` every millisecond until it holds (true) or the limit
// passes (false): for a state that only polling can see, such as a
// counter another thread moves.
inline bool eventually(const std::function<bool()>& done) {
  const auto give_up_at = std::chrono::steady_clock::now() + kTestWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up_at) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A door that work waits behind until the test opens it.
class Gate {
 public:
  // Notifies under the lock: a waiter may destroy the gate once it wakes.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kTestWaitLimit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Values handed over from other threads, in arrival order.
template <class T>
class Mailbox {
 public:
  // Notifies under the lock: a waiter may destroy the mailbox once it wakes.
  void put(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
    changed_.notify_all();
  }
  // True once at least `count` values have arrived.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kTestWaitLimit, [&] { return items_.size() >= count; });
  }
  std::vector<T> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> items_;
};

}  // namespace mirelon::test
