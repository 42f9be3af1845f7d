/*
 * Sets the start values of the per-channel peak meters and the loop slots. Peaks are raised per
 * channel with a compare-and-swap loop, and a reader takes them all back to 0 with one exchange
 * each.
 */
#include "core/rt/mixer_status.h"

#include <algorithm>
#include <bit>

namespace mirelon::core {

MixerStatus::MixerStatus() noexcept {
  for (auto& peak : output_peaks_) peak.store(0, kRelaxed);
  for (auto& position : loop_positions_) position.store(-1, kRelaxed);
  for (auto& source : loop_sources_) source.store(nullptr, kRelaxed);
}

std::vector<float> MixerStatus::take_output_peaks() {
  const std::size_t count = std::min<std::size_t>(channels(), kOutputPeakChannels);
  std::vector<float> peaks;
  peaks.reserve(count);
  for (std::size_t c = 0; c < count; ++c) {
    // The exchange reads and clears in one step, so a peak merged between a read and a reset is
    // never lost.
    peaks.push_back(std::bit_cast<float>(output_peaks_[c].exchange(0, kRelaxed)));
  }
  return peaks;
}

void MixerStatus::merge_output_peak(std::size_t channel, float peak) noexcept {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(peak);
  std::atomic<std::uint32_t>& stored = output_peaks_[channel];
  std::uint32_t seen = stored.load(kRelaxed);
  // A failed compare_exchange_weak reloads `seen`. The loop ends once the stored bits are at least
  // `bits` or the store succeeds: a stored 0.5 and a peak of 0.25 leave 0.5.
  while (seen < bits && !stored.compare_exchange_weak(seen, bits, kRelaxed)) {
  }
}

}  // namespace mirelon::core
