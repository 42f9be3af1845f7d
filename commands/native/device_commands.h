#pragma once
// Output devices and the stream: native_audio_supported, native_warmup,
// native_list_output_devices, native_select_output_device.

#include <memory>
#include <optional>
#include <string>

#include "commands/dispatch/blocking_work.h"
#include "core/base/result.h"
#include "engine/audio_engine/audio_engine.h"
#include "shell/api/answer.h"

namespace mirelon::commands {

// Main thread. Always true: the page asks whether the native engine exists.
shell::Answer native_audio_supported();

// Run-time task; never blocks. Its blocking work opens or keeps a stream on
// the stored device (waiting for the stream thread) and answers null.
core::Result<BlockingWork> native_warmup(std::shared_ptr<engine::AudioEngine> engine);

// Run-time task; never blocks. Its blocking work asks the host for its
// devices and answers them as a list of OutputDeviceInfo.
core::Result<BlockingWork> native_list_output_devices(std::shared_ptr<engine::AudioEngine> engine);

// Run-time task; never blocks. Its blocking work stores the choice (none:
// the default device), moves the stream to it and answers the device the
// stream now plays on.
core::Result<BlockingWork> native_select_output_device(std::shared_ptr<engine::AudioEngine> engine,
                                                       std::optional<std::string> device_id);

}  // namespace mirelon::commands
