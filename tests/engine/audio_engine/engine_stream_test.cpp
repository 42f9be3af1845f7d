// The stream thread: device choice, opens and their failures, the fall-back
// to the previous device, device loss and recovery, on the fake output host.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio_engine/audio_engine.h"
#include "engine/audio_engine/transport_position.h"
#include "tests/engine/support/build_gate.h"
#include "tests/engine/support/engine_harness.h"
#include "tests/support/alloc_guard.h"

namespace mirelon::engine {
namespace {

using namespace std::chrono_literals;
using output::ConfigRange;
using output::FakeDeviceSpec;
using output::SampleFormat;
using test::BuildGate;
using test::EngineHarness;

nlohmann::json error_event(std::string_view kind, std::string_view message) {
  return {{"kind", kind}, {"message", message}};
}

std::optional<std::string> selected_device(AudioEngine& engine) {
  return engine.lock_state()->selected_device;
}

TEST(EngineStreamTest, OpensOnTheDefaultDeviceAndDescribesTheStream) {
  EngineHarness h;
  h.start();
  const StreamInfo info = h.open_stream();
  const StreamInfo expected{{"fake:a", "Speakers", 2, 48000, true}, 48000, 2};
  EXPECT_EQ(info, expected);

  const auto stream = h.live_stream();
  EXPECT_EQ(stream.device_id, "a");
  EXPECT_TRUE(stream.started);
  EXPECT_EQ(stream.config, (output::StreamConfig{2, 48000}));
  EXPECT_TRUE(h.engine().status().stream_active());
  EXPECT_EQ(h.engine().status().sample_rate(), 48000u);
  h.settle();  // the answer comes before the stream is recorded
  auto state = h.engine().lock_state();
  EXPECT_EQ(state->current_device, expected);
  EXPECT_EQ(state->stream_generation, 1u);
}

TEST(EngineStreamTest, EveryOpenRecordsTheDeviceAndLooksForTheActiveSongsSlot) {
  EngineHarness h;
  h.start();
  {
    EngineLock state = h.engine().lock_state();
    state->active_song = "kept";
    state->slots.push_back(SongSlot{.song_id = "kept", .sample_rate = 48000});
  }
  h.open_stream();
  h.settle();
  {
    EngineLock state = h.engine().lock_state();
    EXPECT_EQ(state->active_song, "kept");
    EXPECT_EQ(state->stream_generation, 1u);
    // An active song whose slot has gone is no longer active after an open.
    state->slots.clear();
  }
  ASSERT_TRUE(h.engine().select_output_device("fake:b").ok());
  h.settle();
  EngineLock state = h.engine().lock_state();
  EXPECT_EQ(state->active_song, std::nullopt);
  EXPECT_EQ(state->stream_generation, 2u);
  EXPECT_EQ(state->current_device->device.id, "fake:b");
}

TEST(EngineStreamTest, TheStreamReportsItsOwnRateAndChannelsNotTheDevicesDefaults) {
  EngineHarness h;
  h.fake.set_devices({FakeDeviceSpec{.device_id = "studio",
                                     .name = "Studio",
                                     .configs = {{SampleFormat::I16, 8, 8000, 192000},
                                                 {SampleFormat::F32, 6, 8000, 96000}},
                                     .default_config = {SampleFormat::F32, 2, 192000}}});
  h.fake.set_default_device("studio");
  h.start();
  // The list shows the device's own figures...
  auto listed = h.engine().list_output_devices();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value(), (std::vector<engine::OutputDeviceInfo>{{"fake:studio", "Studio", 8, 192000, true}}));
  // ...the stream its own: the only f32 family, its rate clamped into it.
  const StreamInfo info = h.open_stream();
  EXPECT_EQ(info, (StreamInfo{{"fake:studio", "Studio", 6, 96000, true}, 96000, 6}));
  EXPECT_EQ(h.live_stream().config, (output::StreamConfig{6, 96000}));
}

TEST(EngineStreamTest, AnOpenOfTheDeviceAlreadyPlayingKeepsItsStream) {
  EngineHarness h;
  h.start();
  // On the system's default output: every open of the default keeps it.
  const StreamInfo first = h.open_stream();
  const auto stream = h.live_stream().id;
  EXPECT_EQ(h.open_stream(), first);
  EXPECT_EQ(h.open_stream(DeviceChoice::Default{}), first);
  EXPECT_EQ(h.fake.streams_built(), 1u);
  EXPECT_EQ(h.live_stream().id, stream);

  // The user picks the device it plays on: a stream that stays there takes
  // the place of the one that follows the system, once...
  auto selected = h.engine().select_output_device("fake:a");
  ASSERT_TRUE(selected.ok());
  EXPECT_EQ(selected.value(), first);
  EXPECT_EQ(h.fake.streams_built(), 2u);
  const auto picked = h.live_stream().id;
  EXPECT_FALSE(h.live_stream().follows_default);

  // ...and every open of that device keeps it, by id or by name.
  EXPECT_EQ(h.open_stream(DeviceChoice::Id{"Speakers"}), first);
  EXPECT_EQ(h.open_stream(), first);
  selected = h.engine().select_output_device("fake:a");
  ASSERT_TRUE(selected.ok());
  EXPECT_EQ(selected.value(), first);
  EXPECT_EQ(h.fake.streams_built(), 2u);
  EXPECT_EQ(h.live_stream().id, picked);
  EXPECT_EQ(h.engine().lock_state()->stream_generation, 2u);
}

TEST(EngineStreamTest, TheSystemsDefaultIsFollowedAndAPickedDeviceIsKept) {
  EngineHarness h;
  h.start();
  // No choice stored: the stream is built on the system's default output.
  h.open_stream();
  EXPECT_TRUE(h.live_stream().follows_default);
  EXPECT_EQ(h.live_stream().device_id, "a");

  // The system's default changes: moving the stream is the system's work,
  // and later opens keep it wherever it plays now.
  h.fake.set_default_device("b");
  h.open_stream();
  h.open_stream(DeviceChoice::Default{});
  EXPECT_EQ(h.fake.streams_built(), 1u);

  // A picked device gets a stream of its own that stays on it...
  ASSERT_TRUE(h.engine().select_output_device("fake:b").ok());
  EXPECT_FALSE(h.live_stream().follows_default);
  EXPECT_EQ(h.live_stream().device_id, "b");
  h.fake.set_default_device("a");
  EXPECT_EQ(h.open_stream().device.id, "fake:b");
  EXPECT_EQ(h.fake.streams_built(), 2u);

  // ...until the user goes back to the system's default.
  ASSERT_TRUE(h.engine().select_output_device(std::nullopt).ok());
  EXPECT_TRUE(h.live_stream().follows_default);
  EXPECT_EQ(h.live_stream().device_id, "a");

  // A pick that fails to open falls back to following the system.
  h.fake.add_device({.device_id = "c", .name = "Busy", .build_error = "device busy"});
  ASSERT_FALSE(h.engine().select_output_device("fake:c").ok());
  ASSERT_TRUE(h.wait_until_stream_active());
  h.settle();
  EXPECT_TRUE(h.live_stream().follows_default);
  EXPECT_EQ(h.fake.streams_built(), 4u);

  // A loss recovers on the system's default, which is followed again.
  ASSERT_TRUE(h.engine().select_output_device("fake:b").ok());
  const auto lost = h.live_stream().id;
  h.clock->advance(500ms);
  h.fake.remove_device("b");
  ASSERT_TRUE(h.fake.raise_error(lost, "sink removed"));
  h.open_stream();  // served after the recovery
  EXPECT_TRUE(h.live_stream().follows_default);
  EXPECT_EQ(h.fake.streams_built(), 6u);
}

TEST(EngineStreamTest, SelectingADeviceMovesTheStreamAndLaterOpensStayOnIt) {
  EngineHarness h;
  h.start();
  h.open_stream();
  auto selected = h.engine().select_output_device("Headphones");
  ASSERT_TRUE(selected.ok()) << selected.error().text;
  EXPECT_EQ(selected->device, (engine::OutputDeviceInfo{"fake:b", "Headphones", 2, 48000, false}));
  EXPECT_EQ(selected_device(h.engine()), "Headphones");
  EXPECT_EQ(h.open_stream().device.id, "fake:b");
  ASSERT_EQ(h.fake.streams().size(), 1u);
  EXPECT_EQ(h.live_stream().device_id, "b");

  // No id: the stored choice is cleared and the stream goes to the default.
  selected = h.engine().select_output_device(std::nullopt);
  ASSERT_TRUE(selected.ok());
  EXPECT_EQ(selected->device.id, "fake:a");
  EXPECT_EQ(selected_device(h.engine()), std::nullopt);
  h.settle();
  EXPECT_EQ(h.engine().lock_state()->stream_generation, 3u);
}

TEST(EngineStreamTest, AVanishedIdStaysStoredAndResolvesToTheDefault) {
  EngineHarness h;
  h.start();
  ASSERT_TRUE(h.engine().select_output_device("fake:b").ok());
  h.fake.remove_device("b");
  auto selected = h.engine().select_output_device("fake:b");
  ASSERT_TRUE(selected.ok()) << selected.error().text;
  EXPECT_EQ(selected->device.id, "fake:a");
  EXPECT_TRUE(selected->device.is_default);
  EXPECT_EQ(selected_device(h.engine()), "fake:b");
  EXPECT_EQ(h.open_stream().device.id, "fake:a");
  // The device comes back: the stored choice finds it again.
  h.fake.add_device({.device_id = "b", .name = "Headphones"});
  EXPECT_EQ(h.open_stream().device.id, "fake:b");
}

struct OpenFailureCase {
  const char* label;
  FakeDeviceSpec device;
  std::string text;
};

TEST(EngineStreamTest, AFailedSelectionAnswersItsErrorReportsItAndFallsBackToThePreviousDevice) {
  const std::vector<OpenFailureCase> cases{
      {"build", {.device_id = "b", .name = "Headphones", .build_error = "device busy"}, "build stream: device busy"},
      {"start", {.device_id = "b", .name = "Headphones", .start_error = "no clock"}, "start stream: no clock"},
      {"default config",
       {.device_id = "b", .name = "Headphones", .default_config_error = "unreadable"},
       "default config: unreadable"},
      {"supported configs",
       {.device_id = "b", .name = "Headphones", .configs_error = "unreadable"},
       "supported configs: unreadable"},
      {"no f32",
       {.device_id = "b", .name = "Headphones", .configs = {{SampleFormat::I16, 2, 8000, 48000}}},
       "device has no f32 output config"},
      {"id", {.device_id = "b", .name = "Headphones", .id_error = "no id"}, "device id: no id"},
  };
  for (const OpenFailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    EngineHarness h;
    h.fake.add_device(c.device);
    h.start();
    ASSERT_TRUE(h.engine().select_output_device("fake:a").ok());

    // By name, since a device without an id can only be named.
    auto selected = h.engine().select_output_device("Headphones");
    ASSERT_FALSE(selected.ok());
    EXPECT_EQ(selected.error().text, c.text);
    EXPECT_EQ(h.errors(), (std::vector<nlohmann::json>{error_event("stream-open-failed", c.text)}));
    EXPECT_EQ(selected_device(h.engine()), "fake:a") << "the previous choice is put back";
    // After the answer, back on the previous device with a new stream and
    // mixer: nothing but the fall-back makes the stream active again.
    ASSERT_TRUE(h.wait_until_stream_active());
    h.open_stream(DeviceChoice::Id{"fake:a"});  // served after the fall-back: keeps its stream
    EXPECT_EQ(h.engine().lock_state()->stream_generation, 2u);
    ASSERT_EQ(h.fake.streams().size(), 1u);
    EXPECT_EQ(h.live_stream().device_id, "a");
    EXPECT_TRUE(h.engine().status().stream_active());
    EXPECT_EQ(h.engine().lock_state()->current_device->device.id, "fake:a");
  }
}

TEST(EngineStreamTest, WhenTheFallBackFailsTooNoStreamIsOpenAndCommandsAreDropped) {
  EngineHarness h;
  h.start();
  h.open_stream();
  h.fake.add_device({.device_id = "a", .name = "Speakers", .build_error = "unplugged"});
  h.fake.add_device({.device_id = "b", .name = "Headphones", .build_error = "device busy"});
  auto selected = h.engine().select_output_device("fake:b");
  ASSERT_FALSE(selected.ok());
  EXPECT_EQ(selected.error().text, "build stream: device busy");
  // Served after the fall-back, and changes nothing.
  h.fake.set_default_device(std::nullopt);
  ASSERT_FALSE(h.engine().request_stream(DeviceChoice::Default{}).ok());
  h.fake.set_default_device("a");
  // The fall-back's failure is silent.
  EXPECT_EQ(h.errors(), (std::vector<nlohmann::json>{error_event("stream-open-failed", "build stream: device busy")}));
  EXPECT_TRUE(h.fake.streams().empty());
  EXPECT_FALSE(h.engine().status().stream_active());
  EXPECT_FALSE(h.engine().lock_state()->current_device.has_value());
  EXPECT_FALSE(h.engine().send_command(core::MixerCommand::Pause{}));

  // The next request opens again.
  h.fake.add_device({.device_id = "a", .name = "Speakers"});
  EXPECT_EQ(h.open_stream().device.id, "fake:a");
}

TEST(EngineStreamTest, AnOpenWithNoDeviceToChooseAnswersThatAndLeavesTheStreamAlone) {
  EngineHarness h;
  h.start();
  h.open_stream();
  const auto stream = h.live_stream().id;
  h.fake.set_default_device(std::nullopt);
  auto opened = h.engine().request_stream(DeviceChoice::Default{});
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text, "no output device available");
  EXPECT_TRUE(h.errors().empty());
  EXPECT_EQ(h.live_stream().id, stream);
  EXPECT_TRUE(h.engine().status().stream_active());
}

TEST(EngineStreamTest, ARequesterWaitsAtMost10SecondsForTheStreamThread) {
  EngineHarness h;
  h.start();
  std::optional<core::Result<StreamInfo>> opened;
  {
    BuildGate gate(h.fake);
    std::thread requester([&] { opened = h.engine().request_stream(DeviceChoice::Stored{}); });
    gate.wait_until_entered();  // the request's deadline is fixed by now
    h.clock->advance(9999ms);
    h.clock->advance(1ms);
    requester.join();
    ASSERT_TRUE(opened.has_value());
    ASSERT_FALSE(opened->ok());
    EXPECT_EQ(opened->error().text, "audio stream control timed out");
  }
  // The late answer went nowhere; the stream it opened is kept.
  EXPECT_EQ(h.open_stream().device.id, "fake:a");
  EXPECT_EQ(h.fake.streams_built(), 1u);
}

struct GraceCase {
  std::chrono::milliseconds after_open;
  bool lost;
};

TEST(EngineStreamTest, ADeviceErrorWithin500MsOfTheOpenIsIgnored) {
  for (const GraceCase c : {GraceCase{0ms, false}, GraceCase{499ms, false}, GraceCase{500ms, true}}) {
    SCOPED_TRACE(c.after_open.count());
    EngineHarness h;
    h.start();
    h.open_stream();
    const auto stream = h.live_stream().id;
    h.clock->advance(c.after_open);
    ASSERT_TRUE(h.fake.raise_error(stream, "unplugged"));
    h.open_stream();  // served after the error: the thread has handled it
    EXPECT_EQ(h.errors().size(), c.lost ? 1u : 0u);
    EXPECT_EQ(h.fake.streams_built(), c.lost ? 2u : 1u);
  }
}

TEST(EngineStreamTest, ALostDeviceIsReportedAndTheStreamRecoversOnTheDefaultDevice) {
  EngineHarness h;
  h.start();
  ASSERT_TRUE(h.engine().select_output_device("fake:b").ok());
  const auto lost = h.live_stream().id;
  h.clock->advance(500ms);
  h.fake.remove_device("b");
  ASSERT_TRUE(h.fake.raise_error(lost, "sink removed"));

  // Served after the loss: the recovery has happened.
  const StreamInfo recovered = h.open_stream();
  EXPECT_EQ(recovered, (StreamInfo{{"fake:a", "Speakers", 2, 48000, true}, 48000, 2}));
  EXPECT_EQ(h.errors(), (std::vector<nlohmann::json>{error_event("device-lost", "sink removed")}));
  ASSERT_EQ(h.fake.streams().size(), 1u);
  EXPECT_EQ(h.live_stream().device_id, "a");
  EXPECT_EQ(selected_device(h.engine()), std::nullopt) << "the user's choice is forgotten";
  EXPECT_EQ(h.engine().lock_state()->current_device, recovered);

  // Even when the device comes back, later opens stay on the default.
  h.fake.add_device({.device_id = "b", .name = "Headphones"});
  EXPECT_EQ(h.open_stream().device.id, "fake:a");
}

TEST(EngineStreamTest, AFailedRecoveryIsReportedAndLeavesNoStream) {
  struct Case {
    const char* label;
    std::function<void(output::FakeHost&)> break_default;
    std::string text;
  };
  const std::vector<Case> cases{
      {"no default", [](output::FakeHost& fake) { fake.set_default_device(std::nullopt); },
       "no output device available"},
      {"default fails", [](output::FakeHost& fake) {
         fake.add_device({.device_id = "a", .name = "Speakers", .build_error = "busy"});
       }, "build stream: busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EngineHarness h;
    h.start();
    h.open_stream();
    h.clock->advance(600ms);
    c.break_default(h.fake);
    ASSERT_TRUE(h.fake.raise_error(h.live_stream().id, "gone"));
    auto after = h.engine().request_stream(DeviceChoice::Id{"fake:b"});  // served after the loss
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(h.errors(), (std::vector<nlohmann::json>{error_event("device-lost", "gone"),
                                                       error_event("stream-open-failed", c.text)}));
  }
}

TEST(EngineStreamTest, ALateErrorOfAReplacedStreamIsIgnored) {
  EngineHarness h;
  h.start();
  h.open_stream();
  const auto old_stream = h.live_stream().id;
  // The old stream reports its loss while it is being dropped for "b", so
  // the report arrives after "b" has opened.
  ASSERT_TRUE(h.fake.raise_error_on_drop(old_stream, "late report"));
  {
    BuildGate gate(h.fake);
    std::optional<core::Result<StreamInfo>> moved;
    std::thread requester([&] { moved = h.engine().request_stream(DeviceChoice::Id{"fake:b"}); });
    gate.wait_until_entered();  // the old stream is gone and its report queued
    // Holding the engine lock keeps the stream thread in on_stream_opened,
    // after its answer and before it reads the report, while time passes
    // beyond the 500 ms that would otherwise hide the report.
    EngineLock held = h.engine().lock_state();
    gate.release();
    requester.join();
    ASSERT_TRUE(moved.has_value() && moved->ok());
    h.clock->advance(600ms);
  }
  EXPECT_EQ(h.open_stream(DeviceChoice::Id{"fake:b"}).device.id, "fake:b");  // served after the report
  EXPECT_TRUE(h.errors().empty());
  EXPECT_EQ(h.fake.streams_built(), 2u);
  EXPECT_EQ(h.live_stream().device_id, "b");
}

TEST(EngineStreamTest, ADeviceErrorWhileNoStreamIsOpenIsIgnored) {
  EngineHarness h;
  h.start();
  h.open_stream();
  const auto old_stream = h.live_stream().id;
  h.clock->advance(600ms);
  ASSERT_TRUE(h.fake.raise_error_on_drop(old_stream, "late report"));
  h.fake.add_device({.device_id = "a", .name = "Speakers", .build_error = "gone"});
  h.fake.add_device({.device_id = "b", .name = "Headphones", .build_error = "busy"});
  ASSERT_FALSE(h.engine().select_output_device("fake:b").ok());  // and the fall-back fails
  h.fake.add_device({.device_id = "b", .name = "Headphones"});
  h.open_stream(DeviceChoice::Id{"fake:b"});  // served after the report
  EXPECT_EQ(h.errors(), (std::vector<nlohmann::json>{error_event("stream-open-failed", "build stream: busy")}));
}

TEST(EngineStreamTest, ThePositionCountsTheFramesHandedOverAtTheStreamsRate) {
  struct Case {
    const char* label;
    std::uint32_t rate;
    std::vector<std::size_t> requests;  // frames, as a sound server asks for them
  };
  const std::vector<Case> cases{
      // 5 ms of sink latency is 220.5 frames at 44.1 kHz: the server's
      // requests wander around the 10 ms it was asked for.
      {"44.1 kHz, 5 ms in the sink", 44100, {1103, 660, 443, 660, 443, 659, 441, 442, 443, 449, 220, 221, 1}},
      {"44.1 kHz, 10 ms in the sink", 44100, {882, 441, 441, 441, 882, 441}},
      {"48 kHz", 48000, {1200, 480, 480, 240, 960, 720, 480}},
      {"44.1 kHz, a request past the render buffer", 44100, {4096, 5000, 8192, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // No data folder: nothing to plan conversions into at 44.1 kHz.
    EngineHarness h(core::fail("no data folder in this test"));
    h.fake.add_device({.device_id = "a", .name = "Speakers", .default_config = {SampleFormat::F32, 2, c.rate}});
    h.start();
    ASSERT_EQ(h.open_stream().sample_rate, c.rate);
    h.settle();
    test::install_song(h.engine(), test::constant_source(std::uint64_t{48000} * 60, 0.01f));
    std::uint64_t handed_over = 0;
    for (const std::size_t frames : c.requests) {
      h.pump(frames);
      handed_over += frames;
      ASSERT_EQ(h.engine().status().position(), handed_over);
    }
    EXPECT_EQ(read_transport(h.engine().status()).seconds,
              static_cast<double>(handed_over) / static_cast<double>(c.rate));
  }
}

TEST(EngineStreamTest, TheStreamsDataCallbackRendersWithoutAllocatingOrFreeing) {
  EngineHarness h;
  h.start();
  h.open_stream();
  test::install_song(h.engine(), test::constant_source(48000, 0.25f));
  std::vector<float> buffer(2 * 512);
  const auto stream = h.live_stream().id;
  {
    test::NoAllocationScope guard;
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(h.fake.pump_into(stream, buffer, 2));
  }
  EXPECT_GT(buffer.back(), 0.0f);
}

TEST(EngineStreamTest, ANewStreamGetsAFreshMixerWithTheStoredMasterLevel) {
  EngineHarness h;
  h.start();
  h.open_stream();
  const auto source = test::constant_source(48000, 0.25f);
  test::install_song(h.engine(), source);
  const float full = h.pump(1024).back();
  ASSERT_GT(full, 0.0f);

  h.engine().lock_state()->master_volume_db = -6.0;
  ASSERT_TRUE(h.engine().select_output_device("fake:b").ok());
  EXPECT_EQ(h.pump(1024).back(), 0.0f) << "nothing of the old mixer survives";
  test::install_song(h.engine(), source);
  EXPECT_FLOAT_EQ(h.pump(1024).back(), full * 0.5011872f);
}

}  // namespace
}  // namespace mirelon::engine
