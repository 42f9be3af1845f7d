#pragma once
// The stem resampler's design computed directly in 64-bit floats, with no
// transform, as a reference for the converter's output. The stem is cut
// into blocks of the converter's FFT input size B; each block is filtered by
// the windowed-sinc low-pass of B taps (a Blackman-Harris window squared,
// cut off at 0.95 of the lower Nyquist frequency, centred half an output
// block in), and the filtered block, 2B - 1 frames long, is interpolated at
// the output instants by the periodic band-limited kernel of a transform of
// 2B points whose bins stop below both Nyquist frequencies. The blocks' parts
// add up, and the first half output block (the delay) is dropped.
//
// Any output frame can be asked for alone, so a test compares the places
// that matter (block edges, the zero-padded end) without computing them all.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "core/decode/fft_rate_converter.h"

namespace mirelon::test {

class ConverterModel {
 public:
  ConverterModel(std::uint32_t from, std::uint32_t to, std::span<const float> stereo)
      : input_(stereo) {
    const core::ConverterBlocks blocks = core::converter_blocks(from, to);
    block_in_ = blocks.input_frames;
    block_out_ = blocks.output_frames;
    const std::uint64_t bins = std::min(2 * block_in_, 2 * block_out_) / 2;
    kernel_bins_ = static_cast<double>(2 * bins - 1);
    design_filter(0.95 * 0.5 * std::min(from, to) / from);
  }

  // Output frame `m`, the delay dropped: left and right.
  std::pair<double, double> frame(std::uint64_t m) const {
    const std::uint64_t at = m + block_out_ / 2;
    const std::uint64_t block = at / block_out_;
    const std::uint64_t within = at % block_out_;
    auto [left, right] = block_part(block, within);
    if (block > 0) {
      const auto [l, r] = block_part(block - 1, within + block_out_);
      left += l;
      right += r;
    }
    return {left, right};
  }

 private:
  void design_filter(double cutoff_cycles_per_frame) {
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    const auto taps = static_cast<double>(block_in_);
    const double centre = static_cast<double>(block_out_ / 2) * taps / static_cast<double>(block_out_);
    const double half_width = std::min(centre, taps - centre);
    const double band = 2.0 * cutoff_cycles_per_frame;
    double sum = 0.0;
    for (std::uint64_t n = 0; n < block_in_; ++n) {
      const double t = static_cast<double>(n) - centre;
      double value = 0.0;
      if (std::abs(t) <= half_width) {
        const double x = 0.5 + t / (2.0 * half_width);
        const double window = 0.35875 - 0.48829 * std::cos(kTwoPi * x) + 0.14128 * std::cos(2 * kTwoPi * x) -
                              0.01168 * std::cos(3 * kTwoPi * x);
        const double angle = std::numbers::pi * band * t;
        value = band * (angle == 0.0 ? 1.0 : std::sin(angle) / angle) * window * window;
      }
      taps_.push_back(value);
      sum += value;
    }
    for (double& tap : taps_) tap /= sum;
  }

  // Block `k` of the stem convolved with the filter: 2B - 1 stereo frames.
  const std::vector<double>& filtered(std::uint64_t k) const {
    auto found = filtered_.find(k);
    if (found != filtered_.end()) return found->second;
    std::vector<double> out(2 * (2 * block_in_ - 1), 0.0);
    const std::uint64_t frames = input_.size() / 2;
    for (std::uint64_t j = 0; j < block_in_ && k * block_in_ + j < frames; ++j) {
      const double left = input_[2 * (k * block_in_ + j)];
      const double right = input_[2 * (k * block_in_ + j) + 1];
      for (std::uint64_t i = 0; i < block_in_; ++i) {
        out[2 * (i + j)] += left * taps_[i];
        out[2 * (i + j) + 1] += right * taps_[i];
      }
    }
    return filtered_.emplace(k, std::move(out)).first->second;
  }

  // Block k's interpolated output at output point p of its span.
  std::pair<double, double> block_part(std::uint64_t k, std::uint64_t p) const {
    const std::vector<double>& f = filtered(k);
    const double points = 2.0 * static_cast<double>(block_in_);
    double left = 0.0, right = 0.0;
    for (std::uint64_t n = 0; n + 1 < 2 * block_in_; ++n) {
      // t = p x B / B_out - n input frames, kept as an exact fraction.
      const auto numerator = static_cast<std::int64_t>(p * block_in_) - static_cast<std::int64_t>(n * block_out_);
      double kernel = kernel_bins_ / points;
      if (numerator != 0) {
        const double t = static_cast<double>(numerator) / static_cast<double>(block_out_);
        kernel = std::sin(std::numbers::pi * kernel_bins_ * t / points) /
                 (points * std::sin(std::numbers::pi * t / points));
      }
      left += f[2 * n] * kernel;
      right += f[2 * n + 1] * kernel;
    }
    return {left, right};
  }

  std::span<const float> input_;
  std::uint64_t block_in_ = 0;
  std::uint64_t block_out_ = 0;
  double kernel_bins_ = 0.0;  // bins in the band-limited kernel: 2 x bins - 1
  std::vector<double> taps_;
  mutable std::map<std::uint64_t, std::vector<double>> filtered_;
};

}  // namespace mirelon::test
