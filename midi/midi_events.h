#pragma once
// The records of the MIDI thread on the page's `onEvent` channel, one JSON
// object each, keys in this order:
//   {"type":"inputs","names":["Keys","Pads"]}       the listed ports' names
//   {"type":"message","input":"Keys","data":[144,60,100]}   one message

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "shell/api/channel.h"

namespace mirelon::midi {

struct MidiInputsEvent {
  // The display names of all listed ports, in listing order.
  std::vector<std::string> names;
};

struct MidiMessageEvent {
  // The display name of the port the message came from.
  std::string input;
  std::array<std::uint8_t, 3> data{};
};

using MidiEvent = std::variant<MidiInputsEvent, MidiMessageEvent>;

// Any thread; never blocks.
nlohmann::ordered_json midi_event_json(const MidiEvent& event);

// Any thread; never blocks. Writes the record and sends it on `listener`.
// Fails with the channel's text (the page or its channel is gone); every
// caller ignores that.
core::Status send_midi_event(const shell::IpcChannel& listener, const MidiEvent& event);

}  // namespace mirelon::midi
