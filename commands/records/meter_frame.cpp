/*
 * Flattens a meter snapshot into one JSON array with four numbers per voice.
 */
#include "commands/records/meter_frame.h"

#include <algorithm>
#include <cstdint>

#include "core/base/float_text.h"

namespace mirelon::commands {

nlohmann::json meter_frame(const core::MeterSnapshot& snapshot) {
  // Clamping to the array's size keeps a voice_count above it from reading past the end. A count
  // of 40 with 32 slots gives 128 numbers.
  const std::uint64_t voices = std::min<std::uint64_t>(snapshot.voice_count, snapshot.voices.size());
  nlohmann::json frame = nlohmann::json::array();
  // Reserving four per voice lets the pushes below run without reallocating.
  frame.get_ref<nlohmann::json::array_t&>().reserve(static_cast<std::size_t>(4 * voices));
  for (std::uint64_t v = 0; v < voices; ++v) {
    const core::VoiceMeter& meter = snapshot.voices[v];
    frame.push_back(core::float_as_json_number(meter.rms_left));
    frame.push_back(core::float_as_json_number(meter.peak_left));
    frame.push_back(core::float_as_json_number(meter.rms_right));
    frame.push_back(core::float_as_json_number(meter.peak_right));
  }
  return frame;
}

}  // namespace mirelon::commands
