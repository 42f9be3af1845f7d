#pragma once
// A MidiThreadStarter for tests: it keeps the MIDI threads it starts and
// joins them when it goes (declare it before the MidiState, so the state,
// whose end ends the thread, goes first). It can refuse the next start the
// way std::thread does, or run out of memory instead.
//
//   test::MidiThreads threads;
//   midi::MidiState state(layer, clock, threads.starter());

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/midi_state.h"

namespace mirelon::test {

class MidiThreads {
 public:
  enum class NextStart { kStarts, kSystemRefuses, kOutOfMemory };

  MidiThreads() = default;
  ~MidiThreads() { join(); }
  MidiThreads(const MidiThreads&) = delete;
  MidiThreads& operator=(const MidiThreads&) = delete;

  // Keeps a reference to this object: it must outlive the state.
  midi::MidiThreadStarter starter();
  void set_next_start(NextStart next);
  // Threads started so far.
  std::size_t started() const;
  // Test thread; blocks until every thread started so far has ended.
  void join();

 private:
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::size_t started_ = 0;
  NextStart next_ = NextStart::kStarts;
};

}  // namespace mirelon::test
