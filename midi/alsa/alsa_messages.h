#pragma once
// From sequencer events back to MIDI bytes, and which sequencer ports count
// as input ports. Pure: none of it needs a running sequencer.

#include <alsa/asoundlib.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "midi/alsa/alsa_handles.h"
#include "midi/midi_layer.h"

namespace mirelon::midi {

// Readable by subscription (READ and SUBS_READ, not NO_EXPORT) and of a MIDI
// type (generic or application).
bool is_listed_input_port(unsigned int capability, unsigned int type);

// A port's name as records show it: sequencer names are bytes, and one
// invalid byte would make the JSON writer refuse the whole list.
std::string alsa_display_name(const char* port_name);

// Each channel or system message in `bytes` (MIDI bytes without running
// status), in order: a status byte and the data bytes after it; a system
// exclusive message is one message to its end.
void for_each_midi_message(std::span<const std::uint8_t> bytes,
                           const std::function<void(std::span<const std::uint8_t>)>& message);

// Turns sequencer events into MIDI messages. One per reading thread.
class AlsaEventDecoder {
 public:
  // Fails with the system's text when alsa-lib cannot make its decoder.
  static core::Result<AlsaEventDecoder> create();

  // The reading thread; never blocks. Hands `handler` the messages of
  // `event`, one at a time: none when `ignore` drops the event or it is no
  // MIDI message (a port or client announcement, a queue event), several
  // when one event stands for several (a 14-bit controller, a parameter
  // number). Running status is off, so every message carries its status
  // byte.
  void decode(const snd_seq_event_t& event, MidiIgnore ignore, const MidiMessageHandler& handler);

 private:
  explicit AlsaEventDecoder(AlsaMidiEventPtr decoder) : decoder_(std::move(decoder)) {}

  AlsaMidiEventPtr decoder_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace mirelon::midi
