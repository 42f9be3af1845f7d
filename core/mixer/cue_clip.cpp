/*
 * Builds cue clips from float samples, either taken at the output rate or linearly resampled to it
 * first. resampled copies the input, zeroes any non-finite samples, resamples them, and hands the
 * result to make. make zeroes non-finite samples once more and wraps the samples in a
 * reference-counted clip. Allocation failures become the one cue clip failure text.
 */
#include "core/mixer/cue_clip.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "core/base/saturate.h"

namespace mirelon::core {
namespace {

constexpr const char* kCueClipOutOfMemoryText = "out of memory while making the cue clip";

void zero_non_finite(std::vector<float>& samples) {
  for (float& sample : samples) {
    if (!std::isfinite(sample)) sample = 0.0f;
  }
}

}  // namespace

Result<std::vector<float>> resample_linear(std::span<const float> samples, std::uint32_t from_rate,
                                           std::uint32_t to_rate) {
  try {
    // With a to_rate of 0 the ratio is infinite, and floor(size / infinity) gives a count of 0.
    if (samples.empty() || from_rate == 0 || from_rate == to_rate) {
      return std::vector<float>(samples.begin(), samples.end());
    }
    const double ratio = static_cast<double>(from_rate) / static_cast<double>(to_rate);
    const std::uint64_t count =
        saturate_cast<std::uint64_t>(std::floor(static_cast<double>(samples.size()) / ratio));
    std::vector<float> out(count);
    // The input is known to be non-empty here, so size - 1 cannot wrap.
    const std::size_t last = samples.size() - 1;
    for (std::uint64_t i = 0; i < count; ++i) {
      // For example, 3 samples going from rate 1 to rate 2 give a ratio of 0.5 and 6 outputs, at x
      // = 0, 0.5, 1, 1.5, 2 and 2.5; at x = 2.5, j is last, so b holds the last sample.
      const double x = static_cast<double>(i) * ratio;
      // x stays below the length; the bound only guards against rounding.
      const std::size_t j = std::min<std::size_t>(saturate_cast<std::size_t>(std::floor(x)), last);
      const float a = samples[j];
      const float b = j + 1 <= last ? samples[j + 1] : a;
      const auto fraction = static_cast<float>(x - static_cast<double>(j));
      out[i] = (b - a) * fraction + a;
    }
    return out;
  } catch (const std::bad_alloc&) {
    return fail(kCueClipOutOfMemoryText);
  } catch (const std::length_error&) {
    return fail(kCueClipOutOfMemoryText);
  }
}

Result<Ref<CueClip>> CueClip::make(std::vector<float> samples) {
  zero_non_finite(samples);
  try {
    return make_ref<CueClip>(std::move(samples));
  } catch (const std::bad_alloc&) {
    return fail(kCueClipOutOfMemoryText);
  }
}

Result<Ref<CueClip>> CueClip::resampled(std::span<const float> samples, std::uint32_t from_rate,
                                        std::uint32_t to_rate) {
  std::vector<float> clean;
  try {
    // The span is read-only, so zeroing needs a copy of its samples.
    clean.assign(samples.begin(), samples.end());
  } catch (const std::bad_alloc&) {
    return fail(kCueClipOutOfMemoryText);
  }
  zero_non_finite(clean);
  auto resampled = resample_linear(clean, from_rate, to_rate);
  if (!resampled) return fail(resampled.error());
  // Cleaning again matters here: b - a for two large finite samples of opposite sign can overflow
  // to infinity, and with a fraction of 0 that yields NaN.
  return make(std::move(*resampled));
}

}  // namespace mirelon::core
