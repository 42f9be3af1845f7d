// What reaches the page: which messages are forwarded, and the records'
// exact texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/alsa/alsa_messages.h"
#include "midi/midi_events.h"
#include "midi/midi_input_callback.h"
#include "midi/midi_layer.h"
#include "shell/api/json_text.h"
#include "shell/api/view.h"

namespace mirelon::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each case pairs a byte string with whether is_forwarded_midi_message should pass it. The fixed
// list covers other status kinds, too many bytes, too few bytes, no bytes and a data byte where
// the status belongs.
TEST(MidiFilter, ForwardsNoteOnAndControlChangeOfExactlyThreeBytes) {
  struct Case {
    Bytes message;
    bool forwarded;
  };
  std::vector<Case> cases = {
      {{0x80, 60, 0}, false},   // note-off
      {{0xA0, 60, 10}, false},  // polyphonic pressure
      {{0xC0, 5}, false},       // program change
      {{0xD0, 5}, false},       // channel pressure
      {{0xE0, 0, 64}, false},   // pitch bend
      {{0xF2, 1, 2}, false},    // song position
      {{0xF8}, false},          // timing clock
      {{0x90, 60, 100, 0}, false},
      {{0x90, 60}, false},
      {{}, false},
      {{0x3B, 7, 127}, false},  // a data byte where the status belongs
  };
  // The channel goes in the low four bits of the status byte, so channel 3 gives 0x93 and 0xB3. A
  // note-on with velocity 0 still passes, while a 0x8n note-off is refused on every channel.
  for (int channel = 0; channel < 16; ++channel) {
    const auto status = static_cast<std::uint8_t>(channel);
    cases.push_back({{static_cast<std::uint8_t>(0x90 | status), 60, 100}, true});
    cases.push_back({{static_cast<std::uint8_t>(0x90 | status), 60, 0}, true});  // velocity 0 too
    cases.push_back({{static_cast<std::uint8_t>(0xB0 | status), 7, 127}, true});
    cases.push_back({{static_cast<std::uint8_t>(0x80 | status), 60, 64}, false});
  }
  for (const Case& c : cases) {
    // The bytes are copied into ints before printing, so a failure shows them as numbers.
    EXPECT_EQ(is_forwarded_midi_message(c.message), c.forwarded)
        << testing::PrintToString(std::vector<int>(c.message.begin(), c.message.end()));
  }
}

TEST(MidiRecords, WrittenWithoutBlanksKeysInOrder) {
  struct Case {
    MidiEvent event;
    std::string text;
  };
  const std::vector<Case> cases = {
      {MidiInputsEvent{}, R"({"type":"inputs","names":[]})"},
      {MidiInputsEvent{{"Keys", "Keys", "Pads"}}, R"({"type":"inputs","names":["Keys","Keys","Pads"]})"},
      {MidiMessageEvent{"Keys", {144, 60, 100}}, R"({"type":"message","input":"Keys","data":[144,60,100]})"},
      {MidiMessageEvent{"Pads", {179, 7, 127}}, R"({"type":"message","input":"Pads","data":[179,7,127]})"},
      // Texts are escaped as JSON strings.
      {MidiMessageEvent{"\"Quote\" \\ Tab\t\x01", {144, 0, 0}},
       R"({"type":"message","input":"\"Quote\" \\ Tab\t\u0001","data":[144,0,0]})"},
      // A sequencer name with a byte that is not UTF-8, as the ALSA layer
      // shows it.
      {MidiInputsEvent{{alsa_display_name("Synth \xff"), "Caf\xc3\xa9"}},
       "{\"type\":\"inputs\",\"names\":[\"Synth \xef\xbf\xbd\",\"Caf\xc3\xa9\"]}"},
  };
  for (const Case& c : cases) {
    core::Result<std::string> text = shell::write_json(midi_event_json(c.event));
    // ASSERT ends the case on a write failure, so *text is only read when the write succeeded.
    ASSERT_TRUE(text.ok()) << text.error().text;
    EXPECT_EQ(*text, c.text);
  }
}

// The expected lines show that a newline or carriage return in the name or the reason is written
// as the two characters \n or \r, so a diagnostic always stays one line.
TEST(MidiDiagnostics, APortThatFailsToOpenIsOneLine) {
  EXPECT_EQ(midi_open_failure_line("Keys", "Device or resource busy (os error 16)"),
            "[midi] could not open Keys: Device or resource busy (os error 16)");
  // A name from a device cannot forge a line of its own.
  EXPECT_EQ(midi_open_failure_line("Keys\n[midi] forged", "busy\r"),
            "[midi] could not open Keys\\n[midi] forged: busy\\r");
}

// Keeps what the callback posts, as text.
class TextView final : public shell::View {
 public:
  // Joins the channel and the text with a space, e.g. "7 {...}", so one vector comparison checks
  // both.
  core::Status post_channel_message(std::uint32_t channel, std::string text) override {
    posted.push_back(std::to_string(channel) + " " + text);
    return {};
  }
  std::vector<std::string> posted;
};

// Of the five messages only the control change 0xB3 and the zero-velocity note-on pass the filter.
// They appear as the decimals 179 and 144, under channel 7 and the callback's own name.
TEST(MidiInputCallback, SendsForwardedMessagesWithItsPortName) {
  const auto view = std::make_shared<TextView>();
  const MidiInputCallback callback("Keys", std::make_shared<const shell::IpcChannel>(view, 7));
  for (const Bytes& message : {Bytes{0xB3, 7, 127}, Bytes{0x80, 60, 0}, Bytes{0xC0, 5}, Bytes{0xE0, 0, 64},
                               Bytes{0x90, 60, 0}}) {
    callback(message);
  }
  EXPECT_EQ(view->posted, (std::vector<std::string>{R"(7 {"type":"message","input":"Keys","data":[179,7,127]})",
                                                    R"(7 {"type":"message","input":"Keys","data":[144,60,0]})"}));
}

// After the test drops its view pointer, the call must still return normally. Nothing else is
// checked.
TEST(MidiInputCallback, AChannelWhoseWindowHasGoneIsNoFailure) {
  auto view = std::make_shared<TextView>();
  const MidiInputCallback callback("Keys", std::make_shared<const shell::IpcChannel>(view, 7));
  view.reset();
  callback(Bytes{0x90, 60, 100});  // dropped quietly
}

}  // namespace
}  // namespace mirelon::midi
