#pragma once
// The engine lock held, with access to EngineState (AudioEngine::lock_state).
// Hold it for short reads and changes only: never while posting mixer
// commands, talking to the stream thread, emitting events, preparing stems
// or starting threads; never together with the meter locks.

#include <cassert>
#include <mutex>
#include <utility>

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

  // Releases the lock early; the state must not be touched afterwards.
  void unlock();

 private:
  std::unique_lock<std::mutex> lock_;
  EngineState* state_;
};

// Any thread. Whether this thread holds the engine lock: the operations that
// must never run under it assert this in debug builds.
bool engine_lock_held_here() noexcept;

}  // namespace mirelon::engine
