#include "midi/midi_input_callback.h"

#include "midi/midi_events.h"

namespace mirelon::midi {

bool is_forwarded_midi_message(std::span<const std::uint8_t> message) {
  // Setting bit 5 folds note-on (0x9n) onto control change (0xBn); nothing
  // else lands there.
  return message.size() == 3 && ((message[0] | 0x20) >> 4) == 0xB;
}

void MidiInputCallback::operator()(std::span<const std::uint8_t> message) const {
  if (!is_forwarded_midi_message(message)) return;
  (void)send_midi_event(*listener_, MidiMessageEvent{port_name_, {message[0], message[1], message[2]}});
}

}  // namespace mirelon::midi
