#pragma once
// Events and channel messages on their way to the page. Any thread pushes
// (the engine's threads, the meter thread under its locks, command
// workers); the mutex is held only to push or to swap the whole queue out,
// and the main context is woken once per batch, not once per message. The
// main thread then hands the batch to the page in one script call, so each
// thread's messages arrive in the order that thread pushed them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mirelon::shell::gtk {

struct Delivery {
  enum class Kind : std::uint8_t { Event, Channel };
  Kind kind = Kind::Event;
  // The page load a channel message belongs to; events go to whatever page
  // is shown.
  std::uint64_t page = 0;
  // The event's name, or the channel's number as decimal text.
  std::string name;
  std::string json_text;
};

class DeliveryQueue {
 public:
  // `wake` asks the main thread to call take_batch() soon; it must not
  // block and is called without the queue's lock.
  explicit DeliveryQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  // Any thread; never blocks beyond the push.
  void push(Delivery delivery);
  // Main thread. Everything pushed so far, in push order; the next push
  // wakes the main thread again.
  std::vector<Delivery> take_batch();
  // Main thread. Drops everything pushed so far (its page has gone) and
  // answers how many; the next push wakes the main thread again.
  std::size_t drop_all();

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<Delivery> pending_;
  bool wake_pending_ = false;
};

}  // namespace mirelon::shell::gtk
