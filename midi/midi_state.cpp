#include "midi/midi_state.h"

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/os_error.h"
#include "midi/midi_thread.h"

namespace mirelon::midi {

void start_detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

MidiState::MidiState(std::shared_ptr<MidiInputLayer> layer, std::shared_ptr<core::Clock> clock,
                     MidiThreadStarter start_thread)
    : layer_(std::move(layer)),
      clock_(clock != nullptr ? std::move(clock) : core::shared_system_clock()),
      start_thread_(std::move(start_thread)) {}

core::Status set_midi_listener(MidiState& state, std::optional<shell::IpcChannel> listener, bool start) {
  std::lock_guard lock(state.mutex_);
  if (state.poisoned_) return core::fail(std::string(kMidiStatePoisonedText));
  try {
    if (!state.sender_) {
      // Stopping before any start is no error.
      if (!start) return {};
      MidiControlEnds ends = make_midi_control_channel();
      // The thread owns what it uses, so it may outlive the state.
      auto body = [receiver = std::make_shared<MidiControlReceiver>(std::move(ends.receiver)),
                   layer = state.layer_, clock = state.clock_]() mutable {
        (void)pthread_setname_np(pthread_self(), std::string(kMidiThreadName).c_str());
        run_midi_thread(std::move(*receiver), std::move(layer), std::move(clock));
      };
      try {
        state.start_thread_(std::move(body));
      } catch (const std::system_error& error) {
        // No sender kept: the next start tries again.
        return core::fail(std::string(kMidiThreadStartFailedPrefix) + core::os_error_text(error.code()));
      }
      state.sender_.emplace(std::move(ends.sender));
    }
    // Queued in the order the commands took the lock; the thread acts on it
    // in its own time.
    if (!state.sender_->send(std::move(listener))) return core::fail(std::string(kMidiThreadStoppedText));
    return {};
  } catch (...) {
    state.poisoned_ = true;
    throw;
  }
}

}  // namespace mirelon::midi
