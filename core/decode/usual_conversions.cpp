#include "core/decode/usual_conversions.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/decode/fft_plan.h"
#include "core/decode/fft_rate_converter.h"

namespace mirelon::core {
namespace {

// Stems come at 44.1 or 48 kHz, and so do output devices.
constexpr std::pair<std::uint32_t, std::uint32_t> kUsualConversions[] = {{44100, 48000}, {48000, 44100}};

// The usual conversions' transforms, each once.
std::vector<FftShape> usual_transforms() {
  std::vector<FftShape> shapes;
  for (const auto& [from, to] : kUsualConversions) {
    auto transforms = converter_transforms(from, to);
    if (!transforms) continue;
    for (const FftShape& shape : *transforms) {
      if (std::ranges::find(shapes, shape) == shapes.end()) shapes.push_back(shape);
    }
  }
  return shapes;
}

// What the wisdom does not make yet: measured plans first, so that loads
// soon find plans made; then the patient ones, which later converters take
// in their place.
std::vector<FftSearchJob> searches_needed(const std::vector<FftShape>& shapes) {
  std::vector<FftSearchJob> measured;
  std::vector<FftSearchJob> patient;
  for (const FftShape& shape : shapes) {
    if (keep_fft_plan_from_wisdom(shape, FftPlanning::kPatient)) continue;
    patient.push_back({shape, FftPlanning::kPatient});
    if (!keep_fft_plan_from_wisdom(shape, FftPlanning::kMeasured)) measured.push_back({shape, FftPlanning::kMeasured});
  }
  measured.insert(measured.end(), patient.begin(), patient.end());
  return measured;
}

}  // namespace

void plan_usual_conversions(const std::filesystem::path& wisdom_file, std::stop_token stop,
                            const FftSearch& search) noexcept {
  try {
    if (stop.stop_requested()) return;
    use_fft_wisdom_file(wisdom_file);
    if (fft_plans_by_estimate_only() || stop.stop_requested()) return;
    const std::vector<FftSearchJob> jobs = searches_needed(usual_transforms());
    if (jobs.empty() || stop.stop_requested()) return;
    std::vector<bool> made(jobs.size(), false);
    // Each search's wisdom holds everything the child knows by then: the
    // plans of earlier jobs too, should their wisdom have been refused.
    const FftWisdomReceiver adopt = [&](const std::string& wisdom) {
      if (!adopt_fft_wisdom(wisdom)) return;
      for (std::size_t job = 0; job < jobs.size(); ++job) {
        if (!made[job]) made[job] = keep_fft_plan_from_wisdom(jobs[job].shape, jobs[job].planning);
      }
    };
    (void)search(jobs, adopt, stop);
  } catch (const std::exception&) {
    // Out of memory: the first load plans what it needs.
  }
}

}  // namespace mirelon::core
