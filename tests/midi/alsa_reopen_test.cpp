// The ALSA layer when its sequencer stops reading for good (an error or a
// hang-up on its descriptor): the MIDI thread's next scan says so once,
// opens a new sequencer and opens every port on it again. The sequencers
// are scripted stand-ins given through the layer's opener; the MIDI thread
// runs on a clock that moves only when the test steps it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/diagnostics.h"
#include "midi/alsa/alsa_midi_layer.h"
#include "midi/midi_state.h"
#include "midi/midi_thread.h"
#include "shell/headless/recording.h"
#include "shell/headless/recording_view.h"
#include "tests/engine/support/step_clock.h"
#include "tests/midi/support/midi_threads.h"

namespace mirelon::midi {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::string>;

// One sequencer client that lists the port "24:0" ("Keys") and logs every
// subscription it makes or ends, as "<its number> subscribe 24:0".
class ScriptedSequencer final : public SequencerClient {
 public:
  ScriptedSequencer(int number, std::shared_ptr<Calls> calls) : number_(number), calls_(std::move(calls)) {}

  // Its reader stops for good, for `why`.
  void fail(std::string why) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(why);
  }
  // A message from port 24:0, as the reader would hand it on.
  void play(const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    if (const auto found = handlers_.find(AlsaAddress{24, 0}); found != handlers_.end()) found->second(bytes);
  }
  std::size_t subscriptions() const {
    std::lock_guard lock(mutex_);
    return handlers_.size();
  }

  std::optional<std::string> failure() override {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  std::vector<MidiPort> list_ports() override { return {MidiPort{"24:0", "Keys", false}}; }
  core::Status subscribe(AlsaAddress address, std::string_view, MidiIgnore, MidiMessageHandler handler) override {
    std::lock_guard lock(mutex_);
    calls_->push_back(std::to_string(number_) + " subscribe " + alsa_port_id(address));
    handlers_.insert_or_assign(address, std::move(handler));
    return {};
  }
  void unsubscribe(AlsaAddress address) override {
    std::lock_guard lock(mutex_);
    calls_->push_back(std::to_string(number_) + " unsubscribe " + alsa_port_id(address));
    handlers_.erase(address);
  }

 private:
  const int number_;
  const std::shared_ptr<Calls> calls_;
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::map<AlsaAddress, MidiMessageHandler> handlers_;
};

json message(const Bytes& data) { return {{"type", "message"}, {"input", "Keys"}, {"data", data}}; }

TEST(AlsaLayerReopen, AReaderThatStopsIsToldOnceAndTheNextScanOpensItsPortsOnANewSequencer) {
  // Only the MIDI thread opens sequencers, and only while the test waits
  // for its scan, so the list needs no lock.
  auto calls = std::make_shared<Calls>();
  std::vector<std::shared_ptr<ScriptedSequencer>> opened;
  std::vector<std::string> diagnostics;
  auto recording = std::make_shared<shell::headless::Recording>();
  auto view = std::make_shared<shell::headless::RecordingView>(recording);
  auto clock = std::make_shared<test::StepClock>();
  auto layer = std::make_shared<AlsaMidiLayer>(
      [&](std::string_view) -> core::Result<std::shared_ptr<SequencerClient>> {
        opened.push_back(std::make_shared<ScriptedSequencer>(static_cast<int>(opened.size()) + 1, calls));
        return std::shared_ptr<SequencerClient>(opened.back());
      });
  const auto scan = [&] { ASSERT_TRUE(clock->run_one_pass(kMidiThreadName, kMidiScanInterval)); };
  {
    core::DiagnosticCapture capture([&](std::string_view line) { diagnostics.emplace_back(line); });
    test::MidiThreads threads;
    MidiState state(layer, clock, threads.starter());
    ASSERT_TRUE(set_midi_listener(state, shell::IpcChannel(view, 1), true).ok());
    ASSERT_TRUE(recording->wait_messages(1, 1));
    ASSERT_TRUE(clock->wait_until_asleep(kMidiThreadName));
    ASSERT_EQ(opened.size(), 1u);
    opened[0]->play({0x90, 60, 100});

    // The first sequencer stops reading: one line, and at the same scan the
    // port is closed on it and opened on a second one, where it plays on.
    opened[0]->fail("a descriptor hung up");
    scan();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0]->subscriptions(), 0u);
    opened[0]->play({0x90, 61, 100});  // heard by nobody
    opened[1]->play({0x90, 62, 100});
    std::weak_ptr<ScriptedSequencer> first = opened[0];
    opened[0].reset();
    EXPECT_TRUE(first.expired());  // neither the layer nor a connection holds it

    // Failing again before any scan has seen one read: no second line.
    opened[1]->fail("a descriptor reported an error");
    scan();
    ASSERT_EQ(opened.size(), 3u);
    // Seen reading at a scan: the next failure is told again.
    scan();
    opened[2]->fail("a descriptor hung up");
    scan();
    ASSERT_EQ(opened.size(), 4u);
    opened[3]->play({0xB0, 7, 100});

    // Stopped: every port closes, and the thread idles.
    const std::size_t sleeps = clock->sleeps_of(kMidiThreadName);
    ASSERT_TRUE(set_midi_listener(state, std::nullopt, false).ok());
    ASSERT_TRUE(clock->wait_for_sleeps(kMidiThreadName, sleeps + 1));
    EXPECT_EQ(opened[3]->subscriptions(), 0u);
  }
  EXPECT_EQ(diagnostics, (std::vector<std::string>{
                             "[midi] reading the ALSA sequencer failed: a descriptor hung up; opening it again",
                             "[midi] reading the ALSA sequencer failed: a descriptor hung up; opening it again"}));
  EXPECT_EQ(*calls, (Calls{"1 subscribe 24:0", "1 unsubscribe 24:0", "2 subscribe 24:0", "2 unsubscribe 24:0",
                           "3 subscribe 24:0", "3 unsubscribe 24:0", "4 subscribe 24:0", "4 unsubscribe 24:0"}));
  // The port's list never changed; every message heard by a reading
  // sequencer arrived.
  EXPECT_EQ(recording->messages(1),
            (std::vector<json>{json::parse(R"({"type":"inputs","names":["Keys"]})"), message({0x90, 60, 100}),
                               message({0x90, 62, 100}), message({0xB0, 7, 100})}));
}

}  // namespace
}  // namespace mirelon::midi
