// The MIDI thread on the fake layer, with a clock that moves only when the
// test steps it: every scan is one step of 500 ms, and nothing sleeps.
#include "midi/midi_thread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/diagnostics.h"
#include "midi/fake/fake_midi_layer.h"
#include "midi/midi_state.h"
#include "shell/headless/recording.h"
#include "shell/headless/recording_view.h"
#include "tests/engine/support/step_clock.h"
#include "tests/midi/support/midi_threads.h"

namespace mirelon::midi {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

// These helpers build the records the page should get, so each expected list reads as a sequence
// of records.
json inputs(const Names& names) { return {{"type", "inputs"}, {"names", names}}; }
json message(std::string_view input, const Bytes& data) {
  return {{"type", "message"}, {"input", input}, {"data", data}};
}

class MidiThread : public testing::Test {
 protected:
  // The state is reset before joining because ending the state is what ends the thread; joining
  // first would block. Afterwards no connection may remain open and no callback may have come
  // after a close.
  ~MidiThread() override {
    // Dropping the state ends the thread, which closes every port.
    state.reset();
    threads.join();
    EXPECT_EQ(layer->open_connections(), 0u);
    EXPECT_EQ(layer->callbacks_after_close(), 0u);
  }

  // Starts forwarding to channel `id`, and waits until the first scan is
  // over (it always sends the names) and the thread waits again.
  void start(std::uint32_t id) {
    // Counting first lets the wait look for exactly one new message, even on a channel that
    // already has some, as when start(1) runs a second time.
    const std::size_t before = recording->messages(id).size();
    ASSERT_TRUE(set_midi_listener(*state, shell::IpcChannel(view, id), true).ok());
    ASSERT_TRUE(recording->wait_messages(id, before + 1));
    // Waiting until the thread sleeps means the next scan() steps a thread that is already parked
    // on the clock.
    ASSERT_TRUE(clock->wait_until_asleep(kMidiThreadName));
  }
  // Stops forwarding and waits until the thread idles.
  void stop() {
    // Stopping sends nothing, so one more sleep, not a message, shows that the thread has taken in
    // the change.
    const std::size_t before = clock->sleeps_of(kMidiThreadName);
    ASSERT_TRUE(set_midi_listener(*state, std::nullopt, false).ok());
    ASSERT_TRUE(clock->wait_for_sleeps(kMidiThreadName, before + 1));
  }
  // The thread's next scan, 500 ms on.
  void scan() { ASSERT_TRUE(clock->run_one_pass(kMidiThreadName, kMidiScanInterval)); }
  // Each scan is 500 ms of clock time: scans(9) is 4.5 s and scans(10) is 5 s.
  void scans(int count) {
    for (int i = 0; i < count; ++i) scan();
  }
  // A message from port `id`, once the fake has handed it on.
  void play(std::string_view id, Bytes bytes) {
    // wait_delivered blocks until the fake has handed the bytes on, so the recording can be
    // checked straight after.
    layer->deliver(id, std::move(bytes));
    ASSERT_TRUE(layer->wait_delivered());
  }
  std::size_t opens_of(std::string_view id) const {
    std::size_t count = 0;
    // opens() records each call, failed ones included, so this counts attempts rather than
    // successes.
    for (const FakeMidiLayer::OpenCall& call : layer->opens()) count += call.id == id ? 1 : 0;
    return count;
  }

  const std::shared_ptr<FakeMidiLayer> layer = std::make_shared<FakeMidiLayer>();
  const std::shared_ptr<test::StepClock> clock = std::make_shared<test::StepClock>();
  const std::shared_ptr<shell::headless::Recording> recording = std::make_shared<shell::headless::Recording>();
  const std::shared_ptr<shell::View> view = std::make_shared<shell::headless::RecordingView>(recording);
  std::vector<std::string> diagnostics;
  // Every diagnostic line written while the fixture lives is kept, so tests can compare the lines
  // exactly.
  core::DiagnosticCapture capture{[this](std::string_view line) { diagnostics.emplace_back(line); }};
  test::MidiThreads threads;
  // Declared last, the state is destroyed first; optional lets the destructor end it explicitly
  // before joining.
  std::optional<MidiState> state{std::in_place, layer, clock, threads.starter()};
};

// The scan at start and three more make four listings, yet the empty list is sent only once
// because it never changes.
TEST_F(MidiThread, WithoutDevicesSendsOneEmptyListAndNothingMore) {
  start(1);
  scans(3);
  EXPECT_EQ(recording->messages(1), std::vector<json>{inputs({})});
  EXPECT_EQ(layer->listings(), 4u);
  EXPECT_TRUE(diagnostics.empty());
}

// Of Keys' five messages only 0xB3 and the zero-velocity note-on arrive (179 and 144), and Pads'
// 0x99 arrives as 153. Each change in the open ports sends a fresh names list.
TEST_F(MidiThread, OpensPluggedPortsAndClosesUnpluggedOnesAtTheNextScan) {
  start(1);
  layer->add_port("24:0", "Keys");
  scan();
  EXPECT_EQ(layer->open_ids(), Names{"24:0"});
  play("24:0", {0xB3, 7, 127});
  play("24:0", {0x80, 60, 0});
  play("24:0", {0xC0, 5});
  play("24:0", {0xE0, 0, 64});
  play("24:0", {0x90, 60, 0});

  layer->add_port("28:0", "Pads");
  scan();
  EXPECT_EQ(layer->open_ids(), (Names{"24:0", "28:0"}));
  layer->remove_port("24:0");
  scan();
  EXPECT_EQ(layer->open_ids(), Names{"28:0"});
  play("28:0", {0x99, 36, 90});
  scan();  // nothing changed: nothing sent

  EXPECT_EQ(recording->messages(1),
            (std::vector<json>{inputs({}), inputs({"Keys"}), message("Keys", {179, 7, 127}), message("Keys", {144, 60, 0}),
                               inputs({"Keys", "Pads"}), inputs({"Pads"}), message("Pads", {153, 36, 90})}));
  // Every open, whichever the port, uses the same connection name and ignores system exclusive,
  // timing clock and active sensing.
  for (const FakeMidiLayer::OpenCall& call : layer->opens()) {
    EXPECT_EQ(call.connection_name, "Mirelon");
    EXPECT_EQ(call.ignore, (MidiIgnore{.system_exclusive = true, .timing_clock = true, .active_sensing = true}));
  }
}

// The failure at start is told once. Retries come every 5 s of stepped time: attempt 2 after ten
// scans and attempt 3 after ten more. Once the failure is lifted, nine scans still wait and the
// tenth opens the port. Keys stays listed throughout, so the names list is sent only once.
TEST_F(MidiThread, APortThatFailsToOpenIsToldOnceRetriedEveryFiveSecondsAndListed) {
  layer->add_port("24:0", "Keys");
  layer->add_port("28:0", "Pads");
  layer->fail_opens("24:0", "the device is busy");
  start(1);
  EXPECT_EQ(recording->messages(1), std::vector<json>{inputs({"Keys", "Pads"})});
  EXPECT_EQ(diagnostics, Names{"[midi] could not open Keys: the device is busy"});
  EXPECT_EQ(layer->open_ids(), Names{"28:0"});

  // 9 × 500 ms = 4.5 s, short of the 5 s retry delay.
  scans(9);  // 4.5 s: not yet
  EXPECT_EQ(opens_of("24:0"), 1u);
  scan();  // 5 s exactly: tried again, silently
  EXPECT_EQ(opens_of("24:0"), 2u);
  scans(10);
  EXPECT_EQ(opens_of("24:0"), 3u);
  layer->fail_opens("24:0", std::nullopt);
  scans(9);
  EXPECT_EQ(opens_of("24:0"), 3u);
  scan();
  EXPECT_EQ(layer->open_ids(), (Names{"24:0", "28:0"}));
  // The retried failures added no diagnostic line and no names list.
  EXPECT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(recording->messages(1).size(), 1u);
}

// Once the failing port leaves the listing, its retry time and its told failure are dropped. When
// it comes back it is tried at the next scan, not 5 s later, and its failure is told again.
TEST_F(MidiThread, AFailingPortThatVanishesIsForgotten) {
  layer->add_port("24:0", "Keys");
  layer->fail_opens("24:0", "the device is busy");
  start(1);
  layer->remove_port("24:0");
  scan();
  layer->add_port("24:0", "Keys");
  layer->fail_opens("24:0", "the device is busy");
  scan();  // a new port: tried at once, and its failure told again
  EXPECT_EQ(opens_of("24:0"), 2u);
  EXPECT_EQ(diagnostics, (Names{"[midi] could not open Keys: the device is busy",
                                "[midi] could not open Keys: the device is busy"}));
  EXPECT_EQ(recording->messages(1), (std::vector<json>{inputs({"Keys"}), inputs({}), inputs({"Keys"})}));
}

// A port whose name cannot be read is neither listed nor opened, and no diagnostic is written for
// it.
TEST_F(MidiThread, APortWhoseNameCannotBeReadSitsTheScanOut) {
  layer->add_port("24:0", "Keys");
  layer->add_port("28:0", "Pads");
  layer->make_name_unreadable("24:0");
  start(1);
  EXPECT_EQ(recording->messages(1), std::vector<json>{inputs({"Pads"})});
  EXPECT_EQ(layer->open_ids(), Names{"28:0"});
  EXPECT_TRUE(diagnostics.empty());
}

// A start on channel 2 while channel 1 is active closes and reopens the port. Later messages go
// only to channel 2, and channel 1 keeps just its first names list.
TEST_F(MidiThread, ASecondStartMovesEverythingToTheNewChannel) {
  layer->add_port("24:0", "Keys");
  start(1);
  start(2);
  EXPECT_EQ(opens_of("24:0"), 2u);  // closed and opened again
  EXPECT_EQ(layer->open_ids(), Names{"24:0"});
  play("24:0", {0x90, 60, 100});
  EXPECT_EQ(recording->messages(1), std::vector<json>{inputs({"Keys"})});
  EXPECT_EQ(recording->messages(2), (std::vector<json>{inputs({"Keys"}), message("Keys", {144, 60, 100})}));
}

TEST_F(MidiThread, StopClosesEveryPortAndTheNextStartOpensThemAgain) {
  layer->add_port("24:0", "Keys");
  layer->add_port("28:0", "Pads");
  start(1);
  stop();
  EXPECT_EQ(layer->open_connections(), 0u);
  // Played while stopped: the expectation below shows that channel 1 never got it.
  play("24:0", {0x90, 60, 100});
  // Idle, the thread neither scans nor waits on the clock's time.
  clock->advance(std::chrono::seconds(10));
  EXPECT_EQ(layer->listings(), 1u);
  stop();  // a stop while idle changes nothing
  EXPECT_EQ(recording->messages(1), std::vector<json>{inputs({"Keys", "Pads"})});

  // A fresh start sends the names again even though they are unchanged.
  start(1);
  EXPECT_EQ(layer->open_ids(), (Names{"24:0", "28:0"}));
  EXPECT_EQ(recording->messages(1), (std::vector<json>{inputs({"Keys", "Pads"}), inputs({"Keys", "Pads"})}));
}

// Both ports are listed under the same name, and messages from either carry that one input name.
TEST_F(MidiThread, TwoIdenticalDevicesAreBothOpenedUnderOneName) {
  layer->add_port("24:0", "Keys");
  layer->add_port("28:0", "Keys");
  start(1);
  EXPECT_EQ(layer->open_ids(), (Names{"24:0", "28:0"}));
  play("24:0", {0xB0, 1, 10});
  play("28:0", {0xB0, 1, 20});
  EXPECT_EQ(recording->messages(1), (std::vector<json>{inputs({"Keys", "Keys"}), message("Keys", {176, 1, 10}),
                                                       message("Keys", {176, 1, 20})}));
}

TEST_F(MidiThread, APortThatLeftAndCameBackBetweenScansIsOpenedAnew) {
  layer->add_port("24:0", "Keys");
  start(1);
  // Unplugged and plugged in again (or another device at the same
  // identifier) within one scan: the old connection hears nothing more.
  layer->remove_port("24:0");
  layer->add_port("24:0", "Keys");
  // The scan finds the identifier still listed, yet it opens the port a second time. The message
  // then arrives once, through the new connection.
  scan();
  EXPECT_EQ(opens_of("24:0"), 2u);
  play("24:0", {0x90, 60, 100});
  EXPECT_EQ(recording->messages(1), (std::vector<json>{inputs({"Keys"}), message("Keys", {144, 60, 100})}));
}

// A rename keeps the port open with a single open, and sends a names list with the new name.
TEST_F(MidiThread, ARenamedPortIsListedUnderItsNewName) {
  layer->add_port("24:0", "Keys");
  start(1);
  layer->rename_port("24:0", "Stage Keys");
  scan();
  EXPECT_EQ(opens_of("24:0"), 1u);
  EXPECT_EQ(recording->messages(1), (std::vector<json>{inputs({"Keys"}), inputs({"Stage Keys"})}));
}

// Advancing one interval runs the listing that throws. join returns because the thread has ended
// and its ports are closed. A later set_midi_listener fails with the shown text, and started()
// stays at one, so no new thread was started.
TEST_F(MidiThread, AFailureInsideTheThreadEndsItWithoutEndingTheProgram) {
  layer->add_port("24:0", "Keys");
  start(1);
  layer->throw_on_next_listing();
  clock->advance(kMidiScanInterval);
  threads.join();
  EXPECT_EQ(layer->open_connections(), 0u);
  EXPECT_EQ(diagnostics, Names{"[midi] the MIDI thread stopped: the fake MIDI layer could not list its ports"});
  core::Status sent = set_midi_listener(*state, shell::IpcChannel(view, 1), true);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text, "the MIDI thread has stopped");
  EXPECT_EQ(threads.started(), 1u);
}

}  // namespace
}  // namespace mirelon::midi
