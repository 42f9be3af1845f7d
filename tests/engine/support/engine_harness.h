#pragma once
// An AudioEngine on the fake output host, a StepClock and a recording
// application handle (the engine's events reach it as the page's JSON), for
// the engine's tests and those of the parts built on it (songs, loader,
// controls). Nothing in it sleeps: the test advances the clock and pumps the
// fake streams.
//
//   EngineHarness h;                     // devices "fake:a" (default) and "fake:b"
//   h.start();
//   StreamInfo info = h.open_stream();   // DeviceChoice::Stored
//   h.pump(256);                         // the mixer renders 256 frames
//   h.housekeeping_pass();               // exactly one more housekeeping pass
//   ... h.errors() ...                   // the "native-audio:error" payloads
//   // the destructor shuts the engine down and waits for its threads to end

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/ref.h"
#include "core/base/result.h"
#include "core/mixer/pcm_source.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/output/fake_host.h"
#include "shell/api/channel.h"
#include "shell/headless/recording.h"
#include "shell/headless/recording_app.h"
#include "shell/headless/recording_view.h"
#include "tests/engine/support/step_clock.h"

namespace mirelon::test {

// The names the system keeps for the engine's threads.
inline constexpr std::string_view kStreamThreadOsName = "native-audio-st";
inline constexpr std::string_view kHousekeepingThreadOsName = "native-audio-ho";
inline constexpr std::string_view kMeterThreadOsName = "native-audio-me";

// Any thread. The names of the calling process's threads whose name starts
// with "native-audio-" (the engine's, all engines of the process).
std::vector<std::string> engine_thread_names();

// Prepared audio of `frames` frames, every sample `value`, at 48 kHz.
core::Ref<core::PcmSource> constant_source(std::uint64_t frames, float value);
// Posts a song of one voice playing `source` and, when `play`, starts it at
// frame 0 with no fade. The engine must have an active stream.
void install_song(engine::AudioEngine& engine, core::Ref<core::PcmSource> source, bool play = true);

class EngineHarness {
 public:
  // Devices "fake:a" ("Speakers") and "fake:b" ("Headphones"), both f32
  // stereo 8-192 kHz with a default of 48 kHz; "a" is the default. The data
  // folder is a fresh temporary folder unless given (an error: none).
  explicit EngineHarness(std::optional<core::Result<std::filesystem::path>> data_folder = std::nullopt);
  // Shuts the engine down (when the test has not) and waits for its threads.
  ~EngineHarness();
  EngineHarness(const EngineHarness&) = delete;
  EngineHarness& operator=(const EngineHarness&) = delete;

  // Creates the engine and waits until its periodic threads have made their
  // first pass and sleep; a failure fails the test.
  void start();
  // Creates the engine, answering its failure; waits as start() does only
  // when it succeeds.
  core::Status try_start();
  engine::AudioEngine& engine() const { return *engine_; }
  const std::shared_ptr<engine::AudioEngine>& shared_engine() const { return engine_; }

  // Asks for a stream; the answer must be a success.
  engine::StreamInfo open_stream(engine::DeviceChoice choice = engine::DeviceChoice::Stored{});
  // The newest live fake stream; fails the test when there is none.
  engine::output::FakeStreamInfo live_stream() const;
  // Waits until the stream thread has finished everything sent before (also
  // the on_stream_opened that follows an answer): asks for the device already
  // open, routed as it is (the system's default or the device itself), which
  // changes nothing. Needs a live stream.
  void settle();
  // Waits until the engine reports an active stream, which only a
  // successful open does (for opens that follow an answer: the fall-back to
  // the previous device). False after the bound.
  bool wait_until_stream_active() const;
  // Renders `frames` frames on the newest live stream.
  std::vector<float> pump(std::size_t frames);

  // Exactly one more pass of the housekeeping thread or the meter thread.
  void housekeeping_pass();
  void meter_pass();

  // The payloads of the events named `name` so far.
  std::vector<nlohmann::json> events(std::string_view name) const;
  // The transport's states as the shell was given them, in order.
  std::vector<shell::PlaybackStatus> playback() const { return app_->playback(); }
  std::vector<nlohmann::json> errors() const;

  // A channel whose messages the recording keeps (messages(channel.id())),
  // and a meter sink that sends the page's meter frames on it.
  shell::IpcChannel channel(std::uint32_t id) const;
  std::unique_ptr<engine::MeterSink> meter_sink(std::uint32_t channel_id) const;
  std::vector<nlohmann::json> messages(std::uint32_t channel_id) const;

  // Shuts the engine down, drops the test's reference and waits until every
  // engine thread has ended (the engine is then freed). Idempotent.
  void finish();

  engine::output::FakeHost fake;
  const std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  // How the engine prepares stems; set before start(). Null: the audio core.
  std::shared_ptr<engine::StemPreparer> preparer;
  // How the engine starts its threads; set before start(). Null: as the
  // program does.
  engine::ThreadStarter start_thread;
  const std::shared_ptr<shell::headless::Recording> recording =
      std::make_shared<shell::headless::Recording>();
  const std::shared_ptr<shell::headless::RecordingView> view =
      std::make_shared<shell::headless::RecordingView>(recording);

 private:
  std::optional<std::filesystem::path> temporary_folder_;
  std::shared_ptr<shell::headless::RecordingApp> app_;
  std::shared_ptr<engine::AudioEngine> engine_;
  // Held by the body of every thread the engine started, so that finish()
  // sees them all end, also after a creation that failed half-way.
  std::weak_ptr<void> thread_bodies_;
};

}  // namespace mirelon::test
