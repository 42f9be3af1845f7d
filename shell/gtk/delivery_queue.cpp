#include "shell/gtk/delivery_queue.h"

#include <utility>

namespace mirelon::shell::gtk {

void DeliveryQueue::push(Delivery delivery) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(delivery));
    wake = !std::exchange(wake_pending_, true);
  }
  if (wake) wake_();
}

std::vector<Delivery> DeliveryQueue::take_batch() {
  std::vector<Delivery> batch;
  std::lock_guard lock(mutex_);
  batch.swap(pending_);
  wake_pending_ = false;
  return batch;
}

std::size_t DeliveryQueue::drop_all() {
  // Freed outside the lock, so that pushing threads never wait for it.
  const std::vector<Delivery> dropped = take_batch();
  return dropped.size();
}

}  // namespace mirelon::shell::gtk
