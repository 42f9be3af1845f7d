#pragma once
// The two quality figures of the stem resampler, computed in 64-bit floats:
// THD+N of a 997 Hz sine through 44.1 to 48 kHz and the alias left at 21.1 kHz
// by a 23 kHz sine through 48 to 44.1 kHz. Shared by the tests (with a looser
// bound) and the decode benchmark (which reports them).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "core/base/result.h"
#include "core/decode/decode_sink.h"
#include "core/decode/stem_resampler.h"

namespace mirelon::test {

// Collects everything pushed; reserve makes room as asked.
class CollectingSink final : public core::DecodeSink {
 public:
  core::Status reserve(std::uint64_t samples) override {
    samples_.reserve(samples);
    return {};
  }
  core::Status push(std::span<const float> samples) override {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    return {};
  }
  const std::vector<float>& samples() const { return samples_; }
  std::uint64_t frames() const { return samples_.size() / 2; }

 private:
  std::vector<float> samples_;
};

// A full-scale (or `amplitude`) sine on both channels.
inline std::vector<float> stereo_sine(double hz, std::uint32_t rate, std::uint64_t frames,
                                      double amplitude = 1.0) {
  std::vector<float> samples(2 * frames);
  for (std::uint64_t n = 0; n < frames; ++n) {
    const double v =
        amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate);
    samples[2 * n] = samples[2 * n + 1] = static_cast<float>(v);
  }
  return samples;
}

// Converts `input` whole (in runs of `run_frames`), as a decode does.
inline core::Result<std::vector<float>> resample_all(std::uint32_t from, std::uint32_t to,
                                                     std::span<const float> input,
                                                     std::uint64_t run_frames = 4096) {
  auto resampler = core::StemResampler::create(from, to);
  if (!resampler) return core::fail(resampler.error());
  CollectingSink sink;
  for (std::size_t at = 0; at < input.size(); at += 2 * run_frames) {
    const std::size_t count = std::min<std::size_t>(2 * run_frames, input.size() - at);
    if (auto fed = resampler->feed(input.subspan(at, count), sink); !fed)
      return core::fail(fed.error());
  }
  auto total = resampler->finish(input.size() / 2, sink);
  if (!total) return core::fail(total.error());
  return sink.samples();
}

// One channel of an interleaved buffer.
inline std::vector<double> channel(std::span<const float> interleaved, int which) {
  std::vector<double> out(interleaved.size() / 2);
  for (std::size_t n = 0; n < out.size(); ++n) out[n] = interleaved[2 * n + which];
  return out;
}

// Fits a x sin + b x cos at `hz` by least squares (the fundamental), and
// answers the RMS of what is left relative to the RMS of the signal, in dB.
inline double thd_plus_n_db(std::span<const double> signal, double hz, std::uint32_t rate) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  double ss = 0.0, sc = 0.0, cc = 0.0, ys = 0.0, yc = 0.0;
  for (std::size_t n = 0; n < signal.size(); ++n) {
    const double s = std::sin(w * n), c = std::cos(w * n);
    ss += s * s;
    sc += s * c;
    cc += c * c;
    ys += signal[n] * s;
    yc += signal[n] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  double residual = 0.0, power = 0.0;
  for (std::size_t n = 0; n < signal.size(); ++n) {
    const double e = signal[n] - a * std::sin(w * n) - b * std::cos(w * n);
    residual += e * e;
    power += signal[n] * signal[n];
  }
  return 10.0 * std::log10(residual / power);
}

// The level at `hz` relative to a full-scale sine: a Blackman-Harris windowed
// transform of `signal`, evaluated at exactly that frequency.
inline double level_db(std::span<const double> signal, double hz, std::uint32_t rate) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const double size = static_cast<double>(signal.size());
  double re = 0.0, im = 0.0, window_sum = 0.0;
  for (std::size_t n = 0; n < signal.size(); ++n) {
    const double x = 2.0 * std::numbers::pi * static_cast<double>(n) / size;
    const double window =
        0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    re += window * signal[n] * std::cos(w * n);
    im -= window * signal[n] * std::sin(w * n);
    window_sum += window;
  }
  // A full-scale sine gives a peak of window_sum / 2.
  return 20.0 * std::log10(2.0 * std::hypot(re, im) / window_sum);
}

// Frames left out at each end of a converted test tone: the start-up and the
// end of the signal are no steady state.
inline constexpr std::uint64_t kEdgeFrames = 4096;

struct ResamplerQuality {
  double thd_plus_n_db = 0.0;  // 997 Hz, 44.1 to 48 kHz, left channel
  double alias_db = 0.0;       // 23 kHz, 48 to 44.1 kHz, at 21.1 kHz, left channel
};

inline core::Result<ResamplerQuality> measure_resampler_quality(std::uint64_t seconds = 2) {
  ResamplerQuality quality;
  auto up = resample_all(44100, 48000, stereo_sine(997.0, 44100, 44100 * seconds));
  if (!up) return core::fail(up.error());
  const auto left_up = channel(*up, 0);
  quality.thd_plus_n_db = thd_plus_n_db(
      std::span(left_up).subspan(kEdgeFrames, left_up.size() - 2 * kEdgeFrames), 997.0, 48000);

  auto down = resample_all(48000, 44100, stereo_sine(23000.0, 48000, 48000 * seconds));
  if (!down) return core::fail(down.error());
  const auto left_down = channel(*down, 0);
  quality.alias_db =
      level_db(std::span(left_down).subspan(kEdgeFrames, left_down.size() - 2 * kEdgeFrames),
               21100.0, 44100);
  return quality;
}

}  // namespace mirelon::test
