#pragma once
// MidiState: the managed state behind desktop_midi_start and
// desktop_midi_stop. It holds, under its lock, the sending end of the MIDI
// thread's control channel once the first start has started the thread;
// from then on the thread lives as long as the state (in the program: until
// it ends).
//
// The program's setup registers one:
//   std::make_shared<midi::MidiState>(std::make_shared<midi::AlsaMidiLayer>(),
//                                     core::shared_system_clock());

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/result.h"
#include "midi/midi_control.h"
#include "midi/midi_layer.h"
#include "shell/api/channel.h"

namespace mirelon::midi {

inline constexpr std::string_view kMidiStatePoisonedText = "MIDI state poisoned";
inline constexpr std::string_view kMidiThreadStoppedText = "the MIDI thread has stopped";
inline constexpr std::string_view kMidiThreadStartFailedPrefix = "could not start the MIDI thread: ";

// Runs `body` on a new thread and lets it go; throws std::system_error when
// no thread can be started (as std::thread does). The program's starter
// detaches the thread; tests give one that keeps it to join.
using MidiThreadStarter = std::function<void(std::function<void()> body)>;

// The program's starter: a std::thread, detached at once.
void start_detached_thread(std::function<void()> body);

class MidiState {
 public:
  // Main thread, at setup; never blocks. Starts nothing: the first start
  // does. `clock` times the scans and the retries (the system clock when
  // null).
  MidiState(std::shared_ptr<MidiInputLayer> layer, std::shared_ptr<core::Clock> clock,
            MidiThreadStarter start_thread = start_detached_thread);
  MidiState(const MidiState&) = delete;
  MidiState& operator=(const MidiState&) = delete;

 private:
  friend core::Status set_midi_listener(MidiState& state, std::optional<shell::IpcChannel> listener, bool start);

  const std::shared_ptr<MidiInputLayer> layer_;
  const std::shared_ptr<core::Clock> clock_;
  const MidiThreadStarter start_thread_;

  std::mutex mutex_;
  // Set when an exception left the locked section (only running out of
  // memory can): every later call answers kMidiStatePoisonedText.
  bool poisoned_ = false;
  // None until the first start; never emptied again.
  std::optional<MidiControlSender> sender_;
};

// Main thread (desktop_midi_start, desktop_midi_stop); never blocks for
// long and never waits for the MIDI thread. Without a thread yet: start =
// false does nothing; start = true starts it ("could not start the MIDI
// thread: {}" when the system refuses, and the next start tries again).
// Then queues the listener, or none to close every port and idle ("the
// MIDI thread has stopped" when the thread has ended).
core::Status set_midi_listener(MidiState& state, std::optional<shell::IpcChannel> listener, bool start);

}  // namespace mirelon::midi
