/*
 * Synthesises each stem the same way on every run: interleaved stereo floats from a four-note
 * chord of harmonic sines, re-struck every half second with a decay, plus faint xorshift noise
 * seeded from the stem number.
 */
#include "bench/song/bench_music.h"

#include <array>
#include <cmath>
#include <numbers>

namespace mirelon::bench {

test::audio::Signal stem_music(std::size_t stem, std::uint32_t rate, std::uint64_t seconds) {
  constexpr double kBeatSeconds = 0.5;
  constexpr double kDecayPerSecond = 4.0;
  constexpr std::array<double, 4> kChord = {1.0, 1.25, 1.5, 2.0};  // root, third, fifth, octave
  constexpr int kHarmonics = 3;
  constexpr double kNoiseAmplitude = 0.01;

  test::audio::Signal signal;
  signal.rate = rate;
  signal.channels = 2;
  const std::uint64_t frames = seconds * rate;
  signal.samples.resize(frames * 2);

  // Roots step by semitones from 110 Hz and repeat every 24 stems: stem 0 is 110 Hz, stem 12 is
  // 220 Hz, and stem 24 is 110 Hz again.
  const double root_hz = 110.0 * std::pow(2.0, static_cast<double>(stem % 24) / 12.0);
  const double step = 2.0 * std::numbers::pi / rate;
  const double beat_frames = kBeatSeconds * rate;
  std::uint32_t noise = 0x9e3779b9u ^ static_cast<std::uint32_t>(stem * 2654435761u);
  const auto next_noise = [&noise] {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    return static_cast<double>(noise) / 4294967296.0 * 2.0 - 1.0;
  };

  for (std::uint64_t i = 0; i < frames; ++i) {
    const double since_beat = std::fmod(static_cast<double>(i), beat_frames) / rate;
    // At 44100 Hz a beat is 22050 frames, and the envelope falls from 1 at the strike to e^-2,
    // about 0.14, just before the next strike.
    const double envelope = std::exp(-kDecayPerSecond * since_beat);
    double left = 0.0;
    double right = 0.0;
    for (std::size_t note = 0; note < kChord.size(); ++note) {
      for (int h = 1; h <= kHarmonics; ++h) {
        const double phase = step * root_hz * kChord[note] * h * static_cast<double>(i);
        const double level = 1.0 / (h * h);
        left += level * std::sin(phase);
        right += level * std::sin(phase + 0.3 * static_cast<double>(note + 1));
      }
    }
    // Each note's harmonics sum to at most about 1.36, so four notes stay under 5.44, and the
    // scale keeps peaks under 0.5 plus noise.
    constexpr double kScale = 0.5 / 5.5;  // the chord's sum stays below 5.5
    signal.samples[2 * i] = static_cast<float>(kScale * envelope * left + kNoiseAmplitude * next_noise());
    signal.samples[2 * i + 1] = static_cast<float>(kScale * envelope * right + kNoiseAmplitude * next_noise());
  }
  return signal;
}

}  // namespace mirelon::bench
