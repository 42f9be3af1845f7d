/*
 * Turns a MIDI event into its JSON record by visiting the variant with one overload per
 * alternative, then sends that record on a listener, returning the channel's status unchanged.
 */
#include "midi/midi_events.h"

namespace mirelon::midi {
namespace {

struct ToJson {
  nlohmann::ordered_json operator()(const MidiInputsEvent& inputs) const {
    // ordered_json keeps insertion order, so "type" is always the first key.
    nlohmann::ordered_json record;
    record["type"] = "inputs";
    record["names"] = inputs.names;
    return record;
  }
  nlohmann::ordered_json operator()(const MidiMessageEvent& message) const {
    nlohmann::ordered_json record;
    record["type"] = "message";
    record["input"] = message.input;
    record["data"] = message.data;
    return record;
  }
};

}  // namespace

nlohmann::ordered_json midi_event_json(const MidiEvent& event) { return std::visit(ToJson{}, event); }

core::Status send_midi_event(const shell::IpcChannel& listener, const MidiEvent& event) {
  return listener.send(midi_event_json(event));
}

}  // namespace mirelon::midi
