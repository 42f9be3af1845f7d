/*
 * Wraps the engine mutex, keeping a per-thread count of held locks for engine_lock_held_here and
 * freeing deferred values only once unlocked.
 */
#include "engine/audio_engine/engine_lock.h"

namespace mirelon::engine {
namespace {

thread_local int held_here = 0;

}  // namespace

EngineLock::EngineLock(std::mutex& mutex, EngineState& state) : lock_(mutex), state_(&state) {
  ++held_here;
}

EngineLock::EngineLock(EngineLock&& other) noexcept
    : lock_(std::move(other.lock_)), state_(other.state_), released_(std::move(other.released_)) {}

EngineLock::~EngineLock() {
  // A moved-from lock owns nothing, so only the last owner unlocks and decrements the count.
  if (lock_.owns_lock()) unlock();
}

void EngineLock::unlock() {
  lock_.unlock();
  --held_here;
  released_.clear();
}

bool engine_lock_held_here() noexcept { return held_here > 0; }

}  // namespace mirelon::engine
