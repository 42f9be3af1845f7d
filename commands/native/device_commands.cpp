/*
 * Device and stream commands. Each asynchronous one returns a BlockingWork closure that holds a
 * shared reference to the engine, so the engine outlives the queued work. The closure runs the
 * engine's device call and turns its Result into either a record or the error text.
 */
#include "commands/native/device_commands.h"

#include <utility>

#include "commands/dispatch/answers.h"

namespace mirelon::commands {

shell::Answer native_audio_supported() { return answer_json(true); }

core::Result<BlockingWork> native_warmup(std::shared_ptr<engine::AudioEngine> engine) {
  return BlockingWork([engine = std::move(engine)] {
    // The StreamInfo is discarded; only whether the stream request succeeded decides the answer.
    core::Result<engine::StreamInfo> stream = engine->request_stream(engine::DeviceChoice::Stored{});
    return stream.ok() ? answer_null() : answer_error(stream.error().text);
  });
}

core::Result<BlockingWork> native_list_output_devices(std::shared_ptr<engine::AudioEngine> engine) {
  return BlockingWork([engine = std::move(engine)] {
    core::Result<std::vector<OutputDeviceInfo>> devices = engine->list_output_devices();
    return devices.ok() ? answer_record(devices.value()) : answer_error(devices.error().text);
  });
}

core::Result<BlockingWork> native_select_output_device(std::shared_ptr<engine::AudioEngine> engine,
                                                       std::optional<std::string> device_id) {
  // The closure is mutable so it can move its captured device_id into select_output_device; after
  // one run that capture is moved-from.
  return BlockingWork([engine = std::move(engine), device_id = std::move(device_id)]() mutable {
    core::Result<engine::StreamInfo> stream = engine->select_output_device(std::move(device_id));
    // Only the device part of the StreamInfo is answered.
    return stream.ok() ? answer_record(stream.value().device) : answer_error(stream.error().text);
  });
}

}  // namespace mirelon::commands
