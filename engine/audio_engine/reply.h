#pragma once
// A one-reply channel: one side answers once (or drops the request without
// answering), the other waits for the answer up to a deadline of the engine's
// clock. The stream thread answers StreamControl requests through it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/base/clock.h"

namespace mirelon::engine {

template <class T>
class ReplySender;
template <class T>
class ReplyReceiver;

template <class T>
class ReplySlot {
 private:
  friend class ReplySender<T>;
  friend class ReplyReceiver<T>;

  void settle(std::optional<T> value) {
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      settled_ = true;
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
  bool settled_ = false;  // answered, or dropped without an answer
};

// The answering end. Dropping it unanswered ends the wait at once, without
// an answer.
template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplySlot<T>> slot) noexcept : slot_(std::move(slot)) {}
  ReplySender(ReplySender&& other) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      abandon();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { abandon(); }

  // Any thread; never blocks for long. The first answer counts; a requester
  // that has given up never sees it.
  void answer(T value) {
    if (slot_ == nullptr) return;
    slot_->settle(std::move(value));
    slot_.reset();
  }

 private:
  void abandon() noexcept {
    if (slot_ == nullptr) return;
    slot_->settle(std::nullopt);
    slot_.reset();
  }

  std::shared_ptr<ReplySlot<T>> slot_;
};

template <class T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<ReplySlot<T>> slot) noexcept : slot_(std::move(slot)) {}

  // The requesting thread; blocks until the answer comes, the sender is
  // dropped unanswered, or `clock` reaches `deadline`. None without an answer.
  // An answer wakes the wait at once; the clock is looked at every few
  // milliseconds of real time, so a test clock moved past the deadline ends
  // the wait as surely as real time does.
  std::optional<T> wait_until(core::Clock& clock, core::Clock::time_point deadline) {
    std::unique_lock lock(slot_->mutex_);
    for (;;) {
      if (slot_->settled_) return std::move(slot_->value_);
      const core::Clock::time_point now = clock.now();
      if (now >= deadline) return std::nullopt;
      const auto slice = std::min<core::Clock::duration>(deadline - now, kClockCheckInterval);
      slot_->changed_.wait_for(lock, slice);
    }
  }

 private:
  static constexpr std::chrono::milliseconds kClockCheckInterval{5};

  std::shared_ptr<ReplySlot<T>> slot_;
};

// Any thread; allocates the shared slot.
template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_channel() {
  auto slot = std::make_shared<ReplySlot<T>>();
  return {ReplySender<T>(slot), ReplyReceiver<T>(slot)};
}

}  // namespace mirelon::engine
