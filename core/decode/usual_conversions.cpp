#include "core/decode/usual_conversions.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "core/decode/fft_plan.h"
#include "core/decode/fft_rate_converter.h"

namespace mirelon::core {
namespace {

// Stems come at 44.1 or 48 kHz, and so do output devices.
constexpr std::pair<std::uint32_t, std::uint32_t> kUsualConversions[] = {{44100, 48000}, {48000, 44100}};

}  // namespace

void plan_usual_conversions(const std::filesystem::path& wisdom_file, std::stop_token stop) noexcept {
  try {
    use_fft_wisdom_file(wisdom_file);
    // Measured plans first, so that loads soon find plans made; then the
    // patient ones, which later converters take in their place. Loads whose
    // plans are made never wait for the patient search.
    for (const FftPlanning planning : {FftPlanning::kMeasured, FftPlanning::kPatient}) {
      for (const auto& [from, to] : kUsualConversions) {
        if (stop.stop_requested()) return;
        (void)plan_converter(from, to, planning);
      }
    }
  } catch (const std::exception&) {
    // Out of memory: the first load plans what it needs.
  }
}

}  // namespace mirelon::core
