#include "commands/native/meter_commands.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "commands/dispatch/answers.h"

namespace mirelon::commands {
namespace {

// The double nearest to the float's shortest decimal form, so a peak of
// 0.1f is written 0.1 and not 0.10000000149011612.
double as_written(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);  // written as null
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double result = static_cast<double>(value);
  if (written.ec == std::errc{}) std::from_chars(text, written.ptr, result);
  return result;
}

}  // namespace

shell::Answer native_start_meters(engine::AudioEngine& engine, shell::IpcChannel on_meters) {
  engine.start_meters(std::move(on_meters));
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
    for (const float peak : taken) peaks.push_back(as_written(peak));
  }
  return answer_json(peaks);
}

}  // namespace mirelon::commands
