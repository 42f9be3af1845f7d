/*
 * Bridges sequencer events to raw MIDI bytes. AlsaEventDecoder decodes one event at a time into a
 * reused buffer and skips the ignored kinds. for_each_midi_message then cuts the bytes into single
 * messages for the handler.
 */
#include "midi/alsa/alsa_messages.h"

#include <algorithm>

#include "core/base/utf8.h"

namespace mirelon::midi {
namespace {

// Room for the longest message that is not system exclusive: a parameter
// number event decodes to four control changes.
constexpr std::size_t kShortMessagesBytes = 16;

bool is_ignored(snd_seq_event_type_t type, MidiIgnore ignore) {
  switch (type) {
    case SND_SEQ_EVENT_SYSEX:
      return ignore.system_exclusive;
    case SND_SEQ_EVENT_CLOCK:
      return ignore.timing_clock;
    case SND_SEQ_EVENT_SENSING:
      return ignore.active_sensing;
    default:
      return false;
  }
}

}  // namespace

// A port is listed only when it can be read and subscribed to for reading, is exported, and is
// generic MIDI or an application port.
bool is_listed_input_port(unsigned int capability, unsigned int type) {
  constexpr unsigned int kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
  return (capability & kReadable) == kReadable && (capability & SND_SEQ_PORT_CAP_NO_EXPORT) == 0 &&
         (type & (SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION)) != 0;
}

std::string alsa_display_name(const char* port_name) {
  return core::to_valid_utf8(port_name != nullptr ? port_name : "");
}

void for_each_midi_message(std::span<const std::uint8_t> bytes,
                           const std::function<void(std::span<const std::uint8_t>)>& message) {
  if (bytes.empty()) return;
  // A buffer that starts with 0xF0 goes to the handler whole, as one system exclusive message.
  if (bytes[0] == 0xF0) {
    message(bytes);
    return;
  }
  std::size_t start = 0;
  // Cuts before each status byte, so 90 3C 64 80 3C 00 gives 90 3C 64 and 80 3C 00.
  for (std::size_t i = 1; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] >= 0x80) {
      message(bytes.subspan(start, i - start));
      start = i;
    }
  }
}

core::Result<AlsaEventDecoder> AlsaEventDecoder::create() {
  snd_midi_event_t* raw = nullptr;
  // The size is the encoder's buffer, unused here.
  const int result = snd_midi_event_new(kShortMessagesBytes, &raw);
  if (result < 0) return core::fail(alsa_error_text(result));
  AlsaMidiEventPtr decoder(raw);
  // Running status off, so every decoded message keeps the status byte that the cutting relies on.
  snd_midi_event_no_status(decoder.get(), 1);
  return AlsaEventDecoder(std::move(decoder));
}

void AlsaEventDecoder::decode(const snd_seq_event_t& event, MidiIgnore ignore, const MidiMessageHandler& handler) {
  if (is_ignored(event.type, ignore)) return;
  // System exclusive data may exceed 16 bytes, so variable events get at least their own length.
  const std::size_t room =
      snd_seq_ev_is_variable(&event) ? std::max<std::size_t>(event.data.ext.len, kShortMessagesBytes)
                                     : kShortMessagesBytes;
  // The buffer only grows; it is never shrunk between events.
  if (buffer_.size() < room) buffer_.resize(room);
  // Clears decoder state left by the previous event.
  snd_midi_event_reset_decode(decoder_.get());
  const long decoded = snd_midi_event_decode(decoder_.get(), buffer_.data(), static_cast<long>(buffer_.size()), &event);
  // Below zero: no MIDI message (-ENOENT) or one that does not fit.
  if (decoded <= 0) return;
  for_each_midi_message(std::span(buffer_.data(), static_cast<std::size_t>(decoded)), handler);
}

}  // namespace mirelon::midi
