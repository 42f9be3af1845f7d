#pragma once
// The engine lock held, with access to EngineState (AudioEngine::lock_state).
// Hold it for short reads and changes only: never while posting mixer
// commands, talking to the stream thread, emitting events, preparing stems
// or starting threads; never together with the meter locks. Nothing large
// is freed under it either: what the state lets go (a song's slots, a
// stem's prepared audio) is handed to release_after_unlock.

#include <cassert>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/state/engine_state.h"

namespace mirelon::engine {

class EngineLock {
 public:
  EngineLock(std::mutex& mutex, EngineState& state);
  EngineLock(EngineLock&& other) noexcept;
  EngineLock& operator=(EngineLock&&) = delete;
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;
  ~EngineLock();

  EngineState* operator->() const noexcept {
    assert(lock_.owns_lock());
    return state_;
  }
  EngineState& operator*() const noexcept {
    assert(lock_.owns_lock());
    return *state_;
  }

  // Keeps `value` until the lock is released, and lets it go then: freeing
  // a prepared song (gigabytes for 32 stems) takes long enough to stall
  // every command waiting on the lock. Allocates.
  template <class T>
  void release_after_unlock(T value) {
    released_.push_back(std::make_shared<T>(std::move(value)));
  }

  // Releases the lock early, then what release_after_unlock kept; the state
  // must not be touched afterwards.
  void unlock();

 private:
  std::unique_lock<std::mutex> lock_;
  EngineState* state_;
  std::vector<std::shared_ptr<void>> released_;
};

// Any thread. Whether this thread holds the engine lock: the operations that
// must never run under it assert this in debug builds.
bool engine_lock_held_here() noexcept;

}  // namespace mirelon::engine
