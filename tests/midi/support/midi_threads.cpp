/*
 * Starts and joins test threads under one mutex. Each start first takes the outcome chosen by
 * set_next_start and resets it, so that choice applies only once. join takes the stored threads
 * out under the lock and joins them after releasing it.
 */
#include "tests/midi/support/midi_threads.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

namespace mirelon::test {

midi::MidiThreadStarter MidiThreads::starter() {
  return [this](std::function<void()> body) {
    std::lock_guard lock(mutex_);
    // A refusal or out-of-memory throws before any thread is stored or counted.
    const NextStart next = std::exchange(next_, NextStart::kStarts);
    if (next == NextStart::kSystemRefuses) throw std::system_error(EAGAIN, std::generic_category());
    if (next == NextStart::kOutOfMemory) throw std::bad_alloc();
    threads_.emplace_back(std::move(body));
    ++started_;
  };
}

void MidiThreads::set_next_start(NextStart next) {
  std::lock_guard lock(mutex_);
  next_ = next;
}

std::size_t MidiThreads::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void MidiThreads::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Swapping the threads out lets the joins run without holding the mutex that starter and
    // started() take.
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace mirelon::test
