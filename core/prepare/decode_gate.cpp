/*
 * Counts permits under one mutex; acquire waits on a condition variable until a permit is free,
 * and release wakes every waiter to recheck.
 */
#include "core/prepare/decode_gate.h"

#include <algorithm>

#include "core/prepare/processor_count.h"

namespace mirelon::core {

DecodeGate::DecodeGate(std::uint64_t permits, DecodeGateObserver* observer)
    : permits_(std::max<std::uint64_t>(permits, 1)), observer_(observer) {}

DecodeGate& DecodeGate::process_gate() {
  static DecodeGate gate(decode_worker_count());
  return gate;
}

void DecodeGate::acquire() {
  std::unique_lock lock(mutex_);
  if (active_ >= permits_ && observer_ != nullptr) {
    lock.unlock();
    observer_->waiting();
    lock.lock();
  }
  // The observer ran unlocked, so a permit may have freed meanwhile; the predicate then lets this
  // thread through without waiting.
  freed_.wait(lock, [this] { return active_ < permits_; });
  const std::uint64_t active = ++active_;
  lock.unlock();
  if (observer_ != nullptr) observer_->acquired(active);
}

void DecodeGate::release() {
  {
    std::lock_guard lock(mutex_);
    --active_;
  }
  freed_.notify_all();
}

}  // namespace mirelon::core
