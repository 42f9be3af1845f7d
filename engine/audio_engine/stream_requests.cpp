/*
 * Other threads reach the stream thread here. request_stream posts an Open and waits for its
 * answer up to a fixed timeout. Device selection stores the new choice first and restores the
 * earlier one when the stream fails to open.
 */
#include <cassert>
#include <utility>

#include "engine/audio_engine/audio_engine.h"
#include "engine/devices/output_devices.h"

namespace mirelon::engine {

core::Result<StreamInfo> AudioEngine::request_stream(DeviceChoice choice, OpenFailureReport report) {
  assert(!engine_lock_held_here() && "never wait for the stream thread under the engine lock");
  auto [reply, answer] = make_reply_channel<core::Result<StreamInfo>>();
  // The deadline is fixed before the request can reach the stream thread.
  const core::Clock::time_point deadline = clock_->now() + kStreamReplyTimeout;
  // A false send means the channel is closed, and the message is dropped with its reply, so there
  // is nothing to wait for.
  if (!stream_control_->send(StreamControl::Open{std::move(reply), std::move(choice), report})) {
    return core::fail(core::ErrorCode::StreamOpenFailed, "audio stream thread is gone");
  }
  std::optional<core::Result<StreamInfo>> answered = answer.wait_until(*clock_, deadline);
  // No answer means either the deadline passed or the Open was dropped unanswered, for example
  // still queued when the channel closed.
  if (!answered) return core::fail(core::ErrorCode::StreamOpenFailed, "audio stream control timed out");
  return std::move(*answered);
}

core::Result<StreamInfo> AudioEngine::select_output_device(std::optional<std::string> device_id) {
  std::optional<std::string> previous;
  {
    EngineLock state = lock_state();
    // Stored before asking, so a Stored choice resolved meanwhile already sees the new device.
    previous = std::exchange(state->selected_device, device_id);
  }
  DeviceChoice choice = device_id ? DeviceChoice(DeviceChoice::Id{std::move(*device_id)})
                                  : DeviceChoice(DeviceChoice::Default{});
  core::Result<StreamInfo> opened = request_stream(std::move(choice));
  if (!opened.ok()) {
    EngineLock state = lock_state();
    state->selected_device = std::move(previous);
  }
  return opened;
}

core::Result<std::vector<OutputDeviceInfo>> AudioEngine::list_output_devices() {
  return engine::list_output_devices(*host_);
}

}  // namespace mirelon::engine
