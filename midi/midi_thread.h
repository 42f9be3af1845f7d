#pragma once
// The MIDI thread, "mirelon-midi": it owns the open ports. While a listener
// is set it scans the ports at once and then after every 500 ms without a
// control message: opens ports that appeared, closes ports that vanished,
// tries a port that failed to open again after 5 s, and sends the list of
// port names whenever it changes. Messages of the open ports reach the
// listener from the layer's own thread (MidiInputCallback).

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "midi/midi_control.h"
#include "midi/midi_layer.h"
#include "midi/plan_midi_ports.h"
#include "shell/api/channel.h"

namespace mirelon::midi {

inline constexpr std::string_view kMidiThreadName = "mirelon-midi";
inline constexpr std::chrono::milliseconds kMidiScanInterval{500};
inline constexpr std::chrono::seconds kMidiRetryDelay{5};
// The name every port is opened under.
inline constexpr std::string_view kMidiConnectionName = "Mirelon";
// System exclusive, timing clock and active sensing never reach a handler.
inline constexpr MidiIgnore kMidiIgnore{.system_exclusive = true, .timing_clock = true, .active_sensing = true};

// What the thread keeps while a listener is set. Dropping it closes every
// connection.
class MidiThreadState {
 public:
  explicit MidiThreadState(shell::IpcChannel listener)
      : listener_(std::make_shared<const shell::IpcChannel>(std::move(listener))) {}
  MidiThreadState(const MidiThreadState&) = delete;
  MidiThreadState& operator=(const MidiThreadState&) = delete;
  // Closes the connections in ascending order of their identifiers.
  ~MidiThreadState();

  // The MIDI thread; blocks on the layer while it lists, opens and closes.
  void scan(MidiInputLayer& layer, core::Clock::time_point now);

 private:
  void close(const std::string& id);

  std::shared_ptr<const shell::IpcChannel> listener_;
  // The names of the last "inputs" record; none before the first.
  std::optional<std::vector<std::string>> last_names_;
  std::map<std::string, std::unique_ptr<MidiConnection>, std::less<>> connections_;
  MidiRetryTimes retry_;
};

// The body of the MIDI thread. Runs until the sender is dropped (in the
// program: never) and ends the same way, with a diagnostic, when an
// exception escapes it; either way every connection is closed and later
// sends fail.
void run_midi_thread(MidiControlReceiver control, std::shared_ptr<MidiInputLayer> layer,
                     std::shared_ptr<core::Clock> clock);

}  // namespace mirelon::midi
