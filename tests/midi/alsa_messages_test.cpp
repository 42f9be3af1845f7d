// The ALSA layer's pure parts, with sequencer events made by hand: which
// ports are listed, what their names and identifiers read, and what bytes
// an event hands on.
#include "midi/alsa/alsa_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "midi/alsa/alsa_sequencer.h"

namespace mirelon::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Messages = std::vector<Bytes>;

// Every flag off, so system exclusive, timing clock and active sensing are all handed on.
constexpr MidiIgnore kNothingIgnored{};
// All three flags set; the cases below show system exclusive, timing clock and active sensing
// dropped, while channel messages pass unchanged.
constexpr MidiIgnore kAllIgnored{true, true, true};

// A cleared event of the given type, whose data the helpers below fill in.
snd_seq_event_t event_of(snd_seq_event_type_t type) {
  snd_seq_event_t event{};
  snd_seq_ev_clear(&event);
  event.type = type;
  return event;
}

snd_seq_event_t note_on(int channel, int note, int velocity) {
  snd_seq_event_t event = event_of(SND_SEQ_EVENT_NOTEON);
  snd_seq_ev_set_noteon(&event, channel, note, velocity);
  return event;
}

// Sets the control fields by hand, so any control-type event (CONTROLLER, CONTROL14, NONREGPARAM)
// can be built with the same channel, parameter and value.
snd_seq_event_t control(snd_seq_event_type_t type, int channel, unsigned int param, int value) {
  snd_seq_event_t event = event_of(type);
  event.data.control.channel = static_cast<unsigned char>(channel);
  event.data.control.param = param;
  event.data.control.value = value;
  return event;
}

// Collects each message handed to the callback as its own byte vector, so tests compare whole
// message lists, including an empty list when nothing is handed on.
Messages decode(AlsaEventDecoder& decoder, const snd_seq_event_t& event, MidiIgnore ignore) {
  Messages messages;
  decoder.decode(event, ignore, [&](std::span<const std::uint8_t> bytes) { messages.emplace_back(bytes.begin(), bytes.end()); });
  return messages;
}

TEST(AlsaEventDecoder, HandsOnEachMessageWithItsOwnStatusByte) {
  // One decoder serves every case in order, so each case sees whatever state the earlier ones
  // left. The second control-change case relies on this.
  core::Result<AlsaEventDecoder> made = AlsaEventDecoder::create();
  ASSERT_TRUE(made.ok()) << made.error().text;
  AlsaEventDecoder& decoder = *made;

  std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
  snd_seq_event_t sysex_event = event_of(SND_SEQ_EVENT_SYSEX);
  snd_seq_ev_set_sysex(&sysex_event, sizeof sysex, sysex);
  snd_seq_event_t program = event_of(SND_SEQ_EVENT_PGMCHANGE);
  snd_seq_ev_set_pgmchange(&program, 2, 5);
  snd_seq_event_t bend = event_of(SND_SEQ_EVENT_PITCHBEND);
  snd_seq_ev_set_pitchbend(&bend, 0, 0);
  snd_seq_event_t note_off = event_of(SND_SEQ_EVENT_NOTEOFF);
  snd_seq_ev_set_noteoff(&note_off, 0, 60, 64);
  snd_seq_event_t port_exit = event_of(SND_SEQ_EVENT_PORT_EXIT);
  // Client 24, port 0; here the address is only the event's payload.
  port_exit.data.addr = {24, 0};

  struct Case {
    const char* what;
    snd_seq_event_t event;
    MidiIgnore ignore;
    Messages messages;
  };
  // Status bytes are the type plus the channel, so a note-on on channel 3 is 0x93. Pitch bend 0 is
  // ALSA's centre, which MIDI carries as 8192: its low 7 bits 0x00 come first and its high 7 bits
  // 0x40 second. The 14-bit value 0x3FFF splits into MSB 0x7F on controller 7 and LSB 0x7F on
  // controller 7 + 32 = 39.
  const std::vector<Case> cases = {
      {"note-on", note_on(0, 60, 100), kAllIgnored, {{0x90, 60, 100}}},
      {"note-on at velocity 0 stays a note-on", note_on(3, 60, 0), kAllIgnored, {{0x93, 60, 0}}},
      {"control change", control(SND_SEQ_EVENT_CONTROLLER, 3, 7, 127), kAllIgnored, {{0xB3, 7, 127}}},
      // With running status, the second of two control changes in a row
      // would come out as two bytes.
      {"the next control change keeps its status byte", control(SND_SEQ_EVENT_CONTROLLER, 3, 7, 126), kAllIgnored,
       {{0xB3, 7, 126}}},
      {"note-off", note_off, kAllIgnored, {{0x80, 60, 64}}},
      {"program change", program, kAllIgnored, {{0xC2, 5}}},
      {"pitch bend", bend, kAllIgnored, {{0xE0, 0x00, 0x40}}},
      {"a 14-bit controller is two control changes", control(SND_SEQ_EVENT_CONTROL14, 1, 7, 0x3FFF), kAllIgnored,
       {{0xB1, 7, 0x7F}, {0xB1, 7 + 32, 0x7F}}},
      {"system exclusive, ignored", sysex_event, kAllIgnored, {}},
      {"system exclusive, not ignored: one message", sysex_event, kNothingIgnored,
       {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}},
      {"timing clock, ignored", event_of(SND_SEQ_EVENT_CLOCK), kAllIgnored, {}},
      {"timing clock, not ignored", event_of(SND_SEQ_EVENT_CLOCK), kNothingIgnored, {{0xF8}}},
      {"active sensing, ignored", event_of(SND_SEQ_EVENT_SENSING), kAllIgnored, {}},
      {"active sensing, not ignored", event_of(SND_SEQ_EVENT_SENSING), kNothingIgnored, {{0xFE}}},
      {"a port announcement is no MIDI message", port_exit, kNothingIgnored, {}},
  };
  // Each failure is labelled with its case's text.
  for (const Case& c : cases) {
    EXPECT_EQ(decode(decoder, c.event, c.ignore), c.messages) << c.what;
  }
}

TEST(AlsaEventDecoder, AParameterNumberIsFourControlChanges) {
  core::Result<AlsaEventDecoder> decoder = AlsaEventDecoder::create();
  ASSERT_TRUE(decoder.ok());
  // Channel 2 gives status 0xB2 on all four messages. Only the controller numbers are checked, not
  // how the parameter and value are split into data bytes.
  const Messages messages = decode(*decoder, control(SND_SEQ_EVENT_NONREGPARAM, 2, 0x0102, 0x0304), kAllIgnored);
  ASSERT_EQ(messages.size(), 4u);
  std::vector<int> controllers;
  for (const Bytes& message : messages) {
    ASSERT_EQ(message.size(), 3u);
    EXPECT_EQ(message[0], 0xB2);
    controllers.push_back(message[1]);
  }
  // Parameter number (MSB 99, LSB 98), then data entry (MSB 6, LSB 38).
  EXPECT_EQ(controllers, (std::vector<int>{99, 98, 6, 38}));
}

TEST(ForEachMidiMessage, SplitsAtStatusBytes) {
  struct Case {
    Bytes bytes;
    Messages messages;
  };
  // Each byte with its high bit set starts a new message, so the repeated 0xB0 opens a second
  // control change. The system exclusive run keeps its closing 0xF7 as one message, and an empty
  // input yields nothing.
  const std::vector<Case> cases = {
      {{}, {}},
      {{0x90, 60, 100}, {{0x90, 60, 100}}},
      {{0xB0, 7, 1, 0xB0, 39, 2, 0xC0, 5}, {{0xB0, 7, 1}, {0xB0, 39, 2}, {0xC0, 5}}},
      {{0xF8, 0xFE}, {{0xF8}, {0xFE}}},
      {{0xF0, 1, 2, 0xF7}, {{0xF0, 1, 2, 0xF7}}},
  };
  for (const Case& c : cases) {
    Messages messages;
    for_each_midi_message(c.bytes, [&](std::span<const std::uint8_t> m) { messages.emplace_back(m.begin(), m.end()); });
    EXPECT_EQ(messages, c.messages);
  }
}

TEST(AlsaPorts, OnlyMidiPortsOthersMayReadAreListed) {
  // Readable directly and readable by subscription; the cases below need both.
  constexpr unsigned int kRead = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
  struct Case {
    unsigned int capability;
    unsigned int type;
    bool listed;
  };
  // The cases show that a port is listed only with both read bits, no NO_EXPORT, and a
  // MIDI_GENERIC or APPLICATION type. SYNTH alone and type 0 stay out, and so does an output-only
  // port.
  const std::vector<Case> cases = {
      {kRead, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE, true},
      {kRead | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, SND_SEQ_PORT_TYPE_APPLICATION, true},
      {SND_SEQ_PORT_CAP_READ, SND_SEQ_PORT_TYPE_MIDI_GENERIC, false},      // not by subscription
      {SND_SEQ_PORT_CAP_SUBS_READ, SND_SEQ_PORT_TYPE_MIDI_GENERIC, false},
      {kRead | SND_SEQ_PORT_CAP_NO_EXPORT, SND_SEQ_PORT_TYPE_MIDI_GENERIC, false},
      {SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, SND_SEQ_PORT_TYPE_MIDI_GENERIC, false},  // output
      {kRead, SND_SEQ_PORT_TYPE_SYNTH, false},
      {kRead, 0, false},
  };
  for (const Case& c : cases) {
    // Printed in hex so a failing case shows its bit masks.
    EXPECT_EQ(is_listed_input_port(c.capability, c.type), c.listed) << std::hex << c.capability << " " << c.type;
  }
}

TEST(AlsaPorts, IdentifiersAreAddressesAndNamesValidText) {
  EXPECT_EQ(alsa_port_id({24, 0}), "24:0");
  EXPECT_EQ(alsa_port_id({128, 15}), "128:15");
  struct Case {
    const char* id;
    std::optional<AlsaAddress> address;
  };
  // Only digits, a colon and digits parse. A missing part, a letter, a sign, a space or a third
  // part gives nullopt.
  const std::vector<Case> cases = {
      {"24:0", AlsaAddress{24, 0}}, {"0:1", AlsaAddress{0, 1}}, {"128:15", AlsaAddress{128, 15}},
      {"24", std::nullopt},         {"24:", std::nullopt},      {":0", std::nullopt},
      {"a:0", std::nullopt},        {"-1:0", std::nullopt},     {"24:0:1", std::nullopt},
      {"24:+1", std::nullopt},      {"24: 1", std::nullopt},
  };
  // Labelled with the id so a failing parse names its input.
  for (const Case& c : cases) EXPECT_EQ(parse_alsa_port_id(c.id), c.address) << c.id;

  EXPECT_EQ(alsa_display_name("Launchkey MK3 MIDI 1"), "Launchkey MK3 MIDI 1");
  // The valid two-byte sequence is kept, and the lone 0xFF byte, which is invalid in UTF-8,
  // becomes the three bytes of U+FFFD.
  EXPECT_EQ(alsa_display_name("Caf\xc3\xa9 \xff"), "Caf\xc3\xa9 \xef\xbf\xbd");
  // A null name reads as an empty string.
  EXPECT_EQ(alsa_display_name(nullptr), "");
}

}  // namespace
}  // namespace mirelon::midi
