#pragma once
// What the ALSA layer needs of one open sequencer client: its ports,
// subscriptions, and whether its reader still reads. AlsaSequencer is the
// program's; tests give the layer scripted ones through its opener.

#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "midi/midi_layer.h"

namespace mirelon::midi {

// A sequencer port's address; its text "client:port" is the port's
// identifier.
struct AlsaAddress {
  int client = 0;
  int port = 0;

  friend auto operator<=>(const AlsaAddress&, const AlsaAddress&) = default;
};

std::string alsa_port_id(AlsaAddress address);
// None for a text that is not two decimal numbers joined by ':'.
std::optional<AlsaAddress> parse_alsa_port_id(std::string_view id);

class SequencerClient {
 public:
  virtual ~SequencerClient() = default;

  // The MIDI thread; never blocks for long. Why the reader stopped for good
  // (nothing arrives any more, on any subscription), or none while it reads.
  virtual std::optional<std::string> failure() = 0;
  // The MIDI thread. The input ports of every client but the system and
  // this one, by client, then port.
  virtual std::vector<MidiPort> list_ports() = 0;
  // The MIDI thread. Subscribes to `address` under `client_name`; its
  // events go to `handler`. Fails with the system's text.
  virtual core::Status subscribe(AlsaAddress address, std::string_view client_name, MidiIgnore ignore,
                                 MidiMessageHandler handler) = 0;
  // The MIDI thread. Ends the subscription (a port already gone is no
  // error); the handler is not running and never runs again.
  virtual void unsubscribe(AlsaAddress address) = 0;
};

// The MIDI thread; may block briefly on the system. Opens a client named
// `client_name`, or fails with the system's text.
using SequencerOpener =
    std::function<core::Result<std::shared_ptr<SequencerClient>>(std::string_view client_name)>;

}  // namespace mirelon::midi
