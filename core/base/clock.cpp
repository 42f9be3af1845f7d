#include "core/base/clock.h"

#include <thread>

namespace mirelon::core {
namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& system_clock() {
  // Never destroyed: detached threads (the engine's) may still read it
  // while the process runs its exit handlers.
  static SteadyClock* const clock = new SteadyClock;
  return *clock;
}

std::shared_ptr<Clock> shared_system_clock() {
  // The system clock lives as long as the process: nothing to delete.
  return std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
}

}  // namespace mirelon::core
