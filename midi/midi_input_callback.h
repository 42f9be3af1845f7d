#pragma once
// What happens to one MIDI message: note-on and control change, exactly
// three bytes, go to the page with the name of their port; everything else
// is dropped.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "shell/api/channel.h"

namespace mirelon::midi {

// Any thread; never blocks. Exactly 3 bytes whose status byte, with bit 5
// set, has 0xB in its upper four bits: note-on (0x90-0x9F, velocity 0
// included) and control change (0xB0-0xBF). Note-off, pressure, program
// change, pitch bend, system messages and other lengths are not.
bool is_forwarded_midi_message(std::span<const std::uint8_t> message);

// The handler of one open port: its display name and the listener.
class MidiInputCallback {
 public:
  MidiInputCallback(std::string port_name, std::shared_ptr<const shell::IpcChannel> listener)
      : port_name_(std::move(port_name)), listener_(std::move(listener)) {}

  // The MIDI layer's thread; never blocks. Sends a forwarded message as a
  // "message" record; a failed send is ignored.
  void operator()(std::span<const std::uint8_t> message) const;

 private:
  std::string port_name_;
  std::shared_ptr<const shell::IpcChannel> listener_;
};

}  // namespace mirelon::midi
