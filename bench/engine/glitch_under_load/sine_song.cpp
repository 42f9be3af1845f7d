#include "bench/engine/glitch_under_load/sine_song.h"

#include <cmath>
#include <numbers>

#include "tests/support/audio/pcm_writers.h"

namespace mirelon::bench {
namespace {

// Each stem at about -34 dBFS, so 32 of them in phase stay below full scale.
constexpr double kStemAmplitude = 0.02;

// Whole hertz, different on every channel of every stem, spread over the
// range where stems have most of their energy.
double frequency_hz(std::size_t stem, std::size_t channel) {
  return static_cast<double>(55 + 37 * stem + 13 * channel);
}

// Phases spread so that the mix never sits at 0 for long.
double phase(std::size_t stem, std::size_t channel) {
  return 0.7 * static_cast<double>(stem) + 1.9 * static_cast<double>(channel);
}

}  // namespace

std::vector<float> stem_period(std::size_t stem) {
  std::vector<float> samples(kPeriodFrames * kSongChannels);
  for (std::size_t frame = 0; frame < kPeriodFrames; ++frame) {
    for (std::size_t channel = 0; channel < kSongChannels; ++channel) {
      const double angle =
          2.0 * std::numbers::pi * frequency_hz(stem, channel) * static_cast<double>(frame) / kSongRateHz +
          phase(stem, channel);
      samples[frame * kSongChannels + channel] = static_cast<float>(kStemAmplitude * std::sin(angle));
    }
  }
  return samples;
}

std::vector<std::uint8_t> stem_wav(std::size_t stem) {
  const std::vector<float> period = stem_period(stem);
  test::audio::Signal signal;
  signal.rate = kSongRateHz;
  signal.channels = static_cast<int>(kSongChannels);
  signal.samples.reserve(kStemFrames * kSongChannels);
  for (std::uint64_t copy = 0; copy < kStemFrames / kPeriodFrames; ++copy) {
    signal.samples.insert(signal.samples.end(), period.begin(), period.end());
  }
  return test::audio::wav(signal, test::audio::WavFormat::F32);
}

std::vector<float> mix_period() {
  std::vector<float> mix(kPeriodFrames * kSongChannels, 0.0F);
  for (std::size_t stem = 0; stem < kSongStems; ++stem) {
    const std::vector<float> period = stem_period(stem);
    for (std::size_t i = 0; i < mix.size(); ++i) mix[i] += period[i];
  }
  return mix;
}

}  // namespace mirelon::bench
