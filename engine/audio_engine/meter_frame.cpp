#include "engine/audio_engine/meter_frame.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace mirelon::engine {
namespace {

// The double nearest to the float's shortest decimal form: the JSON writer
// prints doubles in their own shortest form, so the text stays short.
double as_written(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);  // written as null
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double result = static_cast<double>(value);
  if (written.ec == std::errc{}) std::from_chars(text, written.ptr, result);
  return result;
}

}  // namespace

nlohmann::json meter_frame(const core::MeterSnapshot& snapshot) {
  const std::uint64_t voices = std::min<std::uint64_t>(snapshot.voice_count, snapshot.voices.size());
  nlohmann::json frame = nlohmann::json::array();
  frame.get_ref<nlohmann::json::array_t&>().reserve(static_cast<std::size_t>(4 * voices));
  for (std::uint64_t v = 0; v < voices; ++v) {
    const core::VoiceMeter& meter = snapshot.voices[v];
    frame.push_back(as_written(meter.rms_left));
    frame.push_back(as_written(meter.peak_left));
    frame.push_back(as_written(meter.rms_right));
    frame.push_back(as_written(meter.peak_right));
  }
  return frame;
}

}  // namespace mirelon::engine
