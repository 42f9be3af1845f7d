#pragma once
// The cancel token of a load, prefetch or variant swap: one flag, false when
// created and only ever raised. Raised by engine commands on any thread;
// polled by preparation workers, downloads and decoding.

#include <atomic>
#include <memory>

namespace mirelon::core {

class CancelToken {
 public:
  // Any thread; never blocks.
  void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  // Any thread; never blocks.
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> cancelled_{false};
};

using SharedCancelToken = std::shared_ptr<CancelToken>;

}  // namespace mirelon::core
