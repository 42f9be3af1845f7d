#pragma once
// What one stream's callbacks saw, for tests of streams on a real sound
// server: the data and error callbacks record, the test's thread waits.

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "engine/output/output.h"

namespace mirelon::test {

// Generous: a loaded machine's null sink keeps an irregular pace, and these
// tests check behaviour, never speed.
inline constexpr std::chrono::seconds kPulseSinkPatience{20};

// What one stream's callbacks saw, guarded for the test's thread.
struct StreamLog {
  std::mutex mutex;
  std::condition_variable changed;
  int data_calls = 0;
  bool whole_frames = true;
  int render_policy = -1;  // the scheduling policy of the thread that rendered first
  int render_priority = -1;
  std::uint16_t expected_channels = 0;
  std::vector<engine::output::StreamError> errors;

  engine::output::DataCallback data() {
    return [this](std::span<float> samples, std::uint16_t channels) {
      // A quiet tone, so a listener on the monitor would hear the stream.
      for (float& sample : samples) sample = 0.01F;
      std::lock_guard lock(mutex);
      if (data_calls == 0) {
        render_policy = sched_getscheduler(0);
        sched_param param{};
        if (sched_getparam(0, &param) == 0) render_priority = param.sched_priority;
      }
      ++data_calls;
      whole_frames = whole_frames && channels == expected_channels &&
                     samples.size() % channels == 0;
      changed.notify_all();
    };
  }
  engine::output::ErrorCallback error() {
    return [this](const engine::output::StreamError& error) {
      std::lock_guard lock(mutex);
      errors.push_back(error);
      changed.notify_all();
    };
  }
  bool wait_for_data(int calls) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPulseSinkPatience, [&] { return data_calls >= calls; });
  }
  bool wait_for_error() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPulseSinkPatience, [&] { return !errors.empty(); });
  }
};

}  // namespace mirelon::test
