// The ALSA layer itself. Without a sequencer (this machine and CI have no
// /dev/snd) the MIDI thread lists nothing, says so once and alsa-lib says
// nothing at all. With one, two clients of the test's own play to it.
#include "midi/alsa/alsa_midi_layer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/diagnostics.h"
#include "midi/alsa/alsa_handles.h"
#include "midi/midi_state.h"
#include "midi/midi_thread.h"
#include "shell/headless/recording.h"
#include "shell/headless/recording_view.h"
#include "tests/engine/support/step_clock.h"
#include "tests/midi/support/midi_threads.h"
#include "tests/support/sync_helpers.h"

namespace mirelon::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Everything written to file descriptor 2 while it lives.
class StandardErrorCapture {
 public:
  // Points fd 2 at the pipe's write end and keeps a copy of the old fd 2. Closing the write end
  // here leaves fd 2 as the pipe's only writer, so restore's reads reach end-of-file once fd 2 is
  // put back.
  StandardErrorCapture() {
    int ends[2];
    // If pipe2 fails, both fds stay -1, ok() is false and nothing is redirected.
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_end_ = ends[0];
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
  }
  // Puts fd 2 back even when a test never calls restore, as after a failed assertion.
  ~StandardErrorCapture() { restore(); }

  bool ok() const { return read_end_ >= 0 && saved_ >= 0; }
  // Puts fd 2 back and answers what was written.
  std::string restore() {
    // A second call returns empty, because saved_ is already -1.
    if (saved_ < 0) return {};
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    std::string text;
    char buffer[4096];
    // Reads until read returns 0, which happens because the last write end was replaced just
    // above.
    for (ssize_t got; (got = ::read(read_end_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(read_end_);
    read_end_ = -1;
    return text;
  }

 private:
  int read_end_ = -1;
  int saved_ = -1;
};

// Why this machine has no sequencer, or none when it has one. Whatever
// alsa-lib says on the way is thrown away here, so that it stays the
// layer's own work to keep alsa-lib quiet.
std::optional<std::string> no_sequencer_reason() {
  // A local capture, so whatever alsa-lib prints while probing is dropped.
  StandardErrorCapture discarded;
  snd_seq_t* seq = nullptr;
  // Opened for input, non-blocking, only to learn whether opening succeeds; the handle is closed
  // straight away.
  const int result = snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
  // This text is compared verbatim with the layer's diagnostic later.
  if (result < 0) return alsa_error_text(result);
  snd_seq_close(seq);
  return std::nullopt;
}

TEST(AlsaMidiLayer, WithoutASequencerTheThreadListsNothingAndSaysSoOnce) {
  const std::optional<std::string> reason = no_sequencer_reason();
  if (!reason) GTEST_SKIP() << "this machine has an ALSA sequencer, so the path without one is not taken";

  // Capture starts before the layer exists, so all alsa-lib output during the run is caught.
  StandardErrorCapture standard_error;
  ASSERT_TRUE(standard_error.ok());
  std::vector<std::string> diagnostics;
  auto recording = std::make_shared<shell::headless::Recording>();
  auto view = std::make_shared<shell::headless::RecordingView>(recording);
  auto clock = std::make_shared<test::StepClock>();
  {
    // Scoped with the threads and state so all of them stop before the captured output and the
    // diagnostics are checked.
    core::DiagnosticCapture capture([&](std::string_view line) { diagnostics.emplace_back(line); });
    test::MidiThreads threads;
    MidiState state(std::make_shared<AlsaMidiLayer>(), clock, threads.starter());
    ASSERT_TRUE(set_midi_listener(state, shell::IpcChannel(view, 1), true).ok());
    // The first message on channel 1 is the empty inputs list.
    ASSERT_TRUE(recording->wait_messages(1, 1));
    // Four scans, each a failed open. The single diagnostic line expected below shows the failure
    // is reported only once.
    for (int scan = 0; scan < 4; ++scan) ASSERT_TRUE(clock->run_one_pass(kMidiThreadName, kMidiScanInterval));
    ASSERT_TRUE(set_midi_listener(state, std::nullopt, false).ok());
  }
  EXPECT_EQ(standard_error.restore(), "");  // alsa-lib kept quiet

  // Only the one inputs message arrives; later scans that still find nothing send no repeat.
  EXPECT_EQ(recording->messages(1), std::vector<nlohmann::json>{nlohmann::json::parse(R"({"type":"inputs","names":[]})")});
  EXPECT_EQ(diagnostics, std::vector<std::string>{"[midi] could not open ALSA sequencer: " + *reason});
  // Checked only when the device node is missing, because only then is the reason known to be the
  // not-found error.
  if (::access("/dev/snd/seq", F_OK) != 0) {
    EXPECT_EQ(*reason, "No such file or directory (os error 2)");
  }
}

// A sequencer client of the test's own with one port that others read,
// standing in for a device.
class TestDevice {
 public:
  // A blocking output client whose simple port is readable by subscription and typed so that
  // is_listed_input_port lists it.
  TestDevice(const char* client_name, const char* port_name) {
    snd_seq_t* raw = nullptr;
    EXPECT_GE(snd_seq_open(&raw, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
    seq_.reset(raw);
    snd_seq_set_client_name(raw, client_name);
    port_ = snd_seq_create_simple_port(raw, port_name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    EXPECT_GE(port_, 0);
    // Built in the same client:port form as alsa_port_id, so it matches the layer's listing.
    id_ = std::to_string(snd_seq_client_id(raw)) + ":" + std::to_string(port_);
  }

  const std::string& id() const { return id_; }
  int client() const { return snd_seq_client_id(seq_.get()); }

  // To every subscriber, at once.
  void send(snd_seq_event_t event) {
    // Source port, every subscriber and no queue: the event goes out at once to whoever is
    // subscribed.
    snd_seq_ev_set_source(&event, port_);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    EXPECT_GE(snd_seq_event_output_direct(seq_.get(), &event), 0);
  }
  void note_on(int note, int velocity) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_noteon(&event, 0, note, velocity);
    send(event);
  }
  void remove_port() { snd_seq_delete_simple_port(seq_.get(), port_); }

 private:
  AlsaSeqPtr seq_;
  int port_ = -1;
  std::string id_;
};

// One handed-on message tagged with the port it came from; it is comparable so whole delivery
// lists can be checked.
struct Received {
  std::string id;
  Bytes message;
  friend bool operator==(const Received&, const Received&) = default;
};

TEST(AlsaMidiLayer, WithASequencerListsOpensAndHandsOnMessages) {
  if (const std::optional<std::string> reason = no_sequencer_reason()) {
    GTEST_SKIP() << "no ALSA sequencer on this machine (" << *reason << ")";
  }
  AlsaMidiLayer layer;
  TestDevice first("Mirelon test one", "Test Keys");
  TestDevice second("Mirelon test two", "Test Keys");

  // Both listed, in address order, under one name and two identifiers.
  std::vector<MidiPort> ours;
  // Other clients on the machine may list ports too, so only the two test ports are kept.
  for (const MidiPort& port : layer.list_ports()) {
    if (port.id == first.id() || port.id == second.id()) ours.push_back(port);
  }
  ASSERT_EQ(ours.size(), 2u);
  // The listing follows client numbers, so which device comes first depends on which one got the
  // lower number.
  const bool first_is_lower = first.client() < second.client();
  EXPECT_EQ(ours[0].id, first_is_lower ? first.id() : second.id());
  EXPECT_EQ(ours[0].name, "Test Keys");
  EXPECT_EQ(ours[1].name, "Test Keys");

  test::Mailbox<Received> received;
  std::vector<std::unique_ptr<MidiConnection>> connections;
  for (const MidiPort& port : ours) {
    core::Result<std::unique_ptr<MidiConnection>> opened =
        layer.open(port, kMidiIgnore, kMidiConnectionName, [&received, id = port.id](std::span<const std::uint8_t> m) {
          received.put({id, Bytes(m.begin(), m.end())});
        });
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    connections.push_back(std::move(opened).value());
  }
  const std::size_t first_index = first_is_lower ? 0 : 1;

  snd_seq_event_t event;
  first.note_on(60, 100);
  // Velocity 0 stays a note-on, as in the decoder tests.
  first.note_on(60, 0);
  // Two control changes in a row, each of which must keep its own status byte.
  for (int value : {100, 101}) {
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_controller(&event, 0, 7, value);
    first.send(event);
  }
  snd_seq_ev_clear(&event);
  snd_seq_ev_set_noteoff(&event, 0, 60, 64);
  first.send(event);
  snd_seq_ev_clear(&event);
  snd_seq_ev_set_pgmchange(&event, 0, 5);
  first.send(event);
  snd_seq_ev_clear(&event);
  snd_seq_ev_set_pitchbend(&event, 0, 0);
  first.send(event);
  // The system exclusive and timing clock events are sent but are absent from the expected list,
  // so kMidiIgnore drops both.
  std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
  snd_seq_ev_clear(&event);
  snd_seq_ev_set_sysex(&event, sizeof sysex, sysex);
  first.send(event);
  snd_seq_ev_clear(&event);
  event.type = SND_SEQ_EVENT_CLOCK;
  first.send(event);
  second.note_on(61, 1);  // the last of this round

  // Seven messages from the first device plus one from the second; the system exclusive and clock
  // events add none.
  ASSERT_TRUE(received.wait_for(8));
  const std::string a = first.id();
  EXPECT_EQ(received.items(), (std::vector<Received>{{a, {0x90, 60, 100}},
                                                    {a, {0x90, 60, 0}},
                                                    {a, {0xB0, 7, 100}},
                                                    {a, {0xB0, 7, 101}},
                                                    {a, {0x80, 60, 64}},
                                                    {a, {0xC0, 5}},
                                                    {a, {0xE0, 0, 0x40}},
                                                    {second.id(), {0x90, 61, 1}}}));

  // Closed: nothing more from it, while the other still plays.
  connections[first_index].reset();
  first.note_on(62, 100);
  second.note_on(63, 1);
  // A count of nine means only the second device's note arrived after the close, not the first
  // device's note 62.
  ASSERT_TRUE(received.wait_for(9));
  EXPECT_EQ(received.items().back(), (Received{second.id(), {0x90, 63, 1}}));
  EXPECT_EQ(received.items().size(), 9u);

  // A removed port leaves the listing.
  second.remove_port();
  // The listing is read straight after removal, with no wait.
  for (const MidiPort& port : layer.list_ports()) EXPECT_NE(port.id, second.id());
  // Both connections are closed while the layer and devices are still alive.
  connections.clear();
}

}  // namespace
}  // namespace mirelon::midi
