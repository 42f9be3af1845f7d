#pragma once
// Holds the stream thread inside the fake host's next stream builds until the
// test releases it: a stream thread that is busy opening a device.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>

#include "engine/output/fake_host.h"

namespace mirelon::test {

class BuildGate {
 public:
  explicit BuildGate(engine::output::FakeHost& fake) : fake_(fake) {
    // The hook shares the state, so a build that leaves the hook after the
    // gate is gone touches nothing freed.
    fake_.set_build_hook([state = state_](std::string_view) {
      std::unique_lock lock(state->mutex);
      state->entered = true;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released; });
    });
  }
  // Releases the gate and removes the hook.
  ~BuildGate() {
    release();
    fake_.set_build_hook(nullptr);
  }
  BuildGate(const BuildGate&) = delete;
  BuildGate& operator=(const BuildGate&) = delete;

  // Test thread: blocks until a build has reached the gate.
  void wait_until_entered() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->entered; });
  }
  // Any thread: lets every build through from now on.
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
  };

  engine::output::FakeHost& fake_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace mirelon::test
