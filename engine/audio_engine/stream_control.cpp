/*
 * A mutex-guarded deque with a condition variable: senders append and wake the one receiver, which
 * takes the oldest message; close refuses later sends.
 */
#include "engine/audio_engine/stream_control.h"

#include <new>

namespace mirelon::engine {

bool StreamControlChannel::send(StreamControl message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    try {
      queue_.push_back(std::move(message));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  arrived_.notify_one();
  return true;
}

StreamControl StreamControlChannel::receive() {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [this] { return !queue_.empty(); });
  StreamControl message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

void StreamControlChannel::close() {
  std::deque<StreamControl> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // The swap takes the queued messages out under the lock, so their ReplySenders settle their
    // slots unanswered only when `dropped` is destroyed.
    dropped.swap(queue_);
  }
  // Dropped outside the lock: an unanswered Open wakes its requester.
}

}  // namespace mirelon::engine
