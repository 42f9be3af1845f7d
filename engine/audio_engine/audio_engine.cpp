/*
 * Creates the audio engine and the members all its parts share. create checks the required
 * services, opens the stem cache, constructs the engine and starts its named threads, each lambda
 * holding a shared pointer to it; a failed start after the first shuts down what already runs.
 * send_command and emit_engine_error assert the engine lock is not held here.
 */
#include "engine/audio_engine/audio_engine.h"

#include <cassert>
#include <filesystem>
#include <new>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/base/diagnostics.h"
#include "core/decode/usual_conversions.h"
#include "engine/audio_engine/command_retry.h"
#include "engine/audio_engine/error_report.h"
#include "engine/audio_engine/kept_memory.h"
#include "engine/audio_engine/named_thread.h"
#include "engine/state/pushed_stems.h"

namespace mirelon::engine {

// A null clock or preparer in the services falls back to the system clock or the audio core's
// preparer.
AudioEngine::AudioEngine(EngineServices services, core::Ref<core::StemCache> stem_cache)
    : events_(std::move(services.events)),
      host_(std::move(services.host)),
      clock_(services.clock != nullptr ? std::move(services.clock) : core::shared_system_clock()),
      stream_control_(std::make_shared<StreamControlChannel>()),
      commands_(std::make_shared<core::CommandQueue>()),
      retired_(std::make_shared<core::RetireQueue>()),
      status_(std::make_shared<core::MixerStatus>()),
      stem_cache_(std::move(stem_cache)),
      preparer_(services.preparer != nullptr ? std::move(services.preparer) : audio_core_preparer()) {}

AudioEngine::~AudioEngine() = default;

core::Result<std::shared_ptr<AudioEngine>> AudioEngine::create(EngineServices services) {
  // Checked before anything starts, so a failure here leaves no thread or cache behind.
  if (services.events == nullptr) return core::fail("the engine needs somewhere to send its events");
  if (services.host == nullptr) return core::fail("the engine needs an output host");

  // Before any load: the stems' buffers then leave the process when freed.
  map_large_blocks_apart();
  core::Ref<core::StemCache> cache = core::StemCache::open_in_data_folder(services.data_folder);
  std::optional<std::filesystem::path> wisdom_file;
  if (services.data_folder) wisdom_file = *services.data_folder / kFftWisdomFileName;
  // Taken out of services before they are moved into the engine.
  ThreadStarter start_thread =
      services.start_thread != nullptr ? std::move(services.start_thread) : ThreadStarter(&start_named_thread);
  // Plain new because the constructor is private, which std::make_shared cannot reach.
  std::shared_ptr<AudioEngine> engine(new AudioEngine(std::move(services), std::move(cache)));

  if (core::Status started = start_thread(kStreamThreadName, [engine] { run_stream_thread(engine); }); !started) {
    // Nothing else was started yet, so no shutdown is needed here.
    return core::fail(core::prefixed("spawn stream thread: ", std::move(started).error()));
  }
  if (core::Status started = start_thread(kHousekeepingThreadName, [engine] { engine->housekeeping_thread(); });
      !started) {
    engine->shutdown();  // lets the stream thread end and release its reference
    return core::fail(core::prefixed("spawn housekeeping thread: ", std::move(started).error()));
  }
  if (core::Status started = start_thread(kMeterThreadName, [engine] { engine->meter_thread(); }); !started) {
    engine->shutdown();
    return core::fail(core::prefixed("spawn meter thread: ", std::move(started).error()));
  }
  // Holds nothing of the engine (the planner is the process's), so shutdown
  // never waits for it. Without a data folder, or this thread, each load
  // plans what it lacks.
  if (wisdom_file) {
    if (!start_thread(kFftPlanningThreadName,
                      [file = std::move(*wisdom_file), stop = engine->fft_planning_stop_.get_token()] {
                        core::plan_usual_conversions(file, stop);
                      })) {
      // Not a failure of create: the engine is returned all the same.
      core::diagnostic("[native-audio] spawn fft planning thread failed; loads plan their own");
    }
  }
  return engine;
}

EngineLock AudioEngine::lock_state() { return EngineLock(state_mutex_, state_); }

bool AudioEngine::send_command(core::MixerCommand command) {
  assert(!engine_lock_held_here() && "never post a mixer command under the engine lock");
  if (!status_->stream_active()) {
    // No stream, no mixer draining the queue.
    core::release_payload(command);
    return false;
  }
  return push_command(*commands_, command, *clock_);
}

void AudioEngine::emit_engine_error(const core::Error& error) {
  assert(!engine_lock_held_here() && "never emit under the engine lock");
  engine::emit_engine_error(*events_, error);
}

void AudioEngine::push_stem_bytes(std::string key, std::vector<std::uint8_t> bytes) {
  try {
    // Building the shared buffer can throw bad_alloc, as can storing it; either way the bytes are
    // dropped with a diagnostic instead of the exception leaving.
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    EngineLock state = lock_state();
    // Whatever store_pushed_stem hands back is passed to release_after_unlock, so it is freed
    // after the lock is let go rather than while it is held.
    state.release_after_unlock(store_pushed_stem(*state, std::move(key), std::move(shared)));
  } catch (const std::bad_alloc&) {
    core::diagnostic("[native-audio] out of memory; pushed stem bytes dropped");
  }
}

void AudioEngine::shutdown() {
  // Set first so the housekeeping and meter threads stop even when the stream thread is gone.
  shutting_down_ = true;
  fft_planning_stop_.request_stop();
  auto [reply, acknowledgement] = make_reply_channel<std::monostate>();
  // The deadline is taken before sending, so the 500 ms bound covers the send as well.
  const core::Clock::time_point deadline = clock_->now() + kShutdownWait;
  if (!stream_control_->send(StreamControl::Stop{std::move(reply)})) return;  // already gone
  (void)acknowledgement.wait_until(*clock_, deadline);
}

}  // namespace mirelon::engine
