#include "commands/native/meter_commands.h"

#include <memory>
#include <utility>
#include <vector>

#include "commands/dispatch/answers.h"
#include "commands/records/shell_engine_events.h"
#include "core/base/float_text.h"

namespace mirelon::commands {

shell::Answer native_start_meters(engine::AudioEngine& engine, shell::IpcChannel on_meters) {
  engine.start_meters(std::make_unique<ChannelMeterSink>(std::move(on_meters)));
  return answer_null();
}

shell::Answer native_stop_meters(engine::AudioEngine& engine) {
  engine.stop_meters();
  return answer_null();
}

shell::Answer native_output_meters(engine::AudioEngine& engine) {
  nlohmann::json peaks = nlohmann::json::array();
  if (engine.status().stream_active()) {
    // Taking the peaks resets them, which the engine's read-only view of
    // its status does not offer; the status itself is a shared, mutable
    // object of atomics, so the cast is sound.
    auto& status = const_cast<core::MixerStatus&>(engine.status());
    const std::vector<float> taken = status.take_output_peaks();
    for (const float peak : taken) peaks.push_back(core::float_as_json_number(peak));
  }
  return answer_json(peaks);
}

}  // namespace mirelon::commands
