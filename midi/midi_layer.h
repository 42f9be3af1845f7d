#pragma once
// The MIDI input layer: the narrow interface through which the MIDI thread
// lists, opens and closes input ports. The program uses the ALSA sequencer
// (midi/alsa), tests and the benchmark a scripted fake (midi/fake).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace mirelon::midi {

// One input port as a listing shows it.
struct MidiPort {
  // Derived from the device; the same while the device stays connected
  // (ALSA: the address "client:port" in decimal, "24:0").
  std::string id;
  // What records and diagnostics show, valid UTF-8; none when the port went
  // away before its name could be read.
  std::optional<std::string> name;
  // The port left, and a port came back at the same identifier, since the
  // layer's previous listing: a connection opened before is dead, so the
  // port counts as vanished and new.
  bool renewed = false;

  friend bool operator==(const MidiPort&, const MidiPort&) = default;
};

// Messages the layer drops before they reach a connection's handler.
struct MidiIgnore {
  bool system_exclusive = false;
  bool timing_clock = false;
  bool active_sensing = false;

  friend bool operator==(const MidiIgnore&, const MidiIgnore&) = default;
};

// Called on the layer's own thread with the bytes of one whole message,
// one message per call, the messages of one port in the order they came.
using MidiMessageHandler = std::function<void(std::span<const std::uint8_t> message)>;

// An open input connection. Destroying it closes it: once the destructor
// has returned, its handler is not running and never runs again.
class MidiConnection {
 public:
  virtual ~MidiConnection() = default;
};

class MidiInputLayer {
 public:
  virtual ~MidiInputLayer() = default;

  // The MIDI thread; may block briefly on the system. The input ports now
  // present, in the layer's order.
  virtual std::vector<MidiPort> list_ports() = 0;

  // The MIDI thread; may block briefly on the system. Opens `port` of the
  // latest listing under `connection_name`; its messages, less those
  // `ignore` drops, go to `handler` until the connection is destroyed.
  // Fails with the layer's text.
  virtual core::Result<std::unique_ptr<MidiConnection>> open(const MidiPort& port, MidiIgnore ignore,
                                                             std::string_view connection_name,
                                                             MidiMessageHandler handler) = 0;
};

// "[midi] could not open {port}: {error}": the one diagnostic of a port, or
// of the layer itself, that fails to open. Control bytes in either are
// escaped (core::escape_for_log).
std::string midi_open_failure_line(std::string_view port, std::string_view error);

}  // namespace mirelon::midi
