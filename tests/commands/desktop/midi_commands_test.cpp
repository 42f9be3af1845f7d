// desktop_midi_start and desktop_midi_stop through the headless shell, with
// MidiState on the fake MIDI layer: the thread they start, the records on
// the call's channel, and their three failures.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/desktop/desktop_states.h"
#include "midi/fake/fake_midi_layer.h"
#include "midi/midi_thread.h"
#include "shell/headless/headless_shell.h"
#include "tests/commands/support/command_harness.h"
#include "tests/midi/support/midi_threads.h"

namespace mirelon::commands {
namespace {

using nlohmann::json;
using shell::Answer;
using shell::headless::channel_argument;
using NextStart = test::MidiThreads::NextStart;

const Answer kNull = Answer::json_text("null");

class MidiCommands : public testing::Test {
 protected:
  MidiCommands() {
    layer->add_port("24:0", "Keys");
    h.shell().states().manage(std::make_shared<MidiState>(layer, h.clock, threads.starter()));
  }
  ~MidiCommands() override {
    // The shell lets go of the state, which ends the thread.
    h.finish();
    threads.join();
    EXPECT_EQ(layer->open_connections(), 0u);
  }

  Answer start(std::uint32_t channel) {
    return h.call("desktop_midi_start", {{"onEvent", channel_argument(channel)}}).answer;
  }
  Answer stop() { return h.call("desktop_midi_stop").answer; }

  const std::shared_ptr<midi::FakeMidiLayer> layer = std::make_shared<midi::FakeMidiLayer>();
  test::MidiThreads threads;
  test::CommandHarness h{{.engine = false, .data_folder = false}};
};

TEST_F(MidiCommands, AStopBeforeAnyStartStartsNoThread) {
  EXPECT_EQ(stop(), kNull);
  EXPECT_EQ(stop(), kNull);
  EXPECT_EQ(threads.started(), 0u);
  EXPECT_EQ(layer->listings(), 0u);
}

TEST_F(MidiCommands, TwoStartsShareOneThreadAndTheRecordsFollowTheLatestChannel) {
  ASSERT_EQ(start(1), kNull);
  ASSERT_TRUE(h.recording().wait_messages(1, 1));
  ASSERT_EQ(start(2), kNull);
  ASSERT_TRUE(h.recording().wait_messages(2, 1));
  EXPECT_EQ(threads.started(), 1u);
  ASSERT_TRUE(h.clock->wait_until_asleep(midi::kMidiThreadName));
  layer->deliver("24:0", {0x90, 60, 100});
  ASSERT_TRUE(layer->wait_delivered());

  const json keys = json::parse(R"({"type":"inputs","names":["Keys"]})");
  EXPECT_EQ(h.recording().messages(1), std::vector<json>{keys});
  EXPECT_EQ(h.recording().messages(2),
            (std::vector<json>{keys, json::parse(R"({"type":"message","input":"Keys","data":[144,60,100]})")}));

  // A stop closes the ports and leaves the thread running; a start opens
  // them again.
  const std::size_t waits = h.clock->sleeps_of(midi::kMidiThreadName);
  ASSERT_EQ(stop(), kNull);
  ASSERT_TRUE(h.clock->wait_for_sleeps(midi::kMidiThreadName, waits + 1));
  EXPECT_EQ(layer->open_connections(), 0u);
  ASSERT_EQ(start(3), kNull);
  ASSERT_TRUE(h.recording().wait_messages(3, 1));
  EXPECT_EQ(threads.started(), 1u);
}

TEST_F(MidiCommands, AThreadTheSystemWillNotStartIsTriedAgainAtTheNextStart) {
  threads.set_next_start(NextStart::kSystemRefuses);
  EXPECT_EQ(start(1), Answer::error("could not start the MIDI thread: Resource temporarily unavailable (os error 11)"));
  EXPECT_EQ(threads.started(), 0u);
  EXPECT_EQ(stop(), kNull);  // still no thread
  ASSERT_EQ(start(1), kNull);
  ASSERT_TRUE(h.recording().wait_messages(1, 1));
  EXPECT_EQ(threads.started(), 1u);
}

TEST_F(MidiCommands, AThreadThatHasEndedIsReported) {
  ASSERT_EQ(start(1), kNull);
  ASSERT_TRUE(h.recording().wait_messages(1, 1));
  ASSERT_TRUE(h.clock->wait_until_asleep(midi::kMidiThreadName));
  layer->throw_on_next_listing();
  h.clock->advance(midi::kMidiScanInterval);
  threads.join();
  EXPECT_EQ(stop(), Answer::error("the MIDI thread has stopped"));
  EXPECT_EQ(start(2), Answer::error("the MIDI thread has stopped"));
  EXPECT_EQ(threads.started(), 1u);
}

TEST_F(MidiCommands, AStateLeftBrokenIsPoisonedFromThenOn) {
  // Running out of memory inside the state's lock is the one way to leave
  // it broken.
  threads.set_next_start(NextStart::kOutOfMemory);
  EXPECT_EQ(start(1), Answer::error("out of memory"));
  EXPECT_EQ(start(1), Answer::error("MIDI state poisoned"));
  EXPECT_EQ(stop(), Answer::error("MIDI state poisoned"));
  EXPECT_EQ(threads.started(), 0u);
}

}  // namespace
}  // namespace mirelon::commands
