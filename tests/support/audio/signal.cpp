/*
 * Builds synthetic test signals as interleaved float frames. Each generator starts from zeroed
 * silence of frames × channels samples and fills it in place; concatenated joins two signals of
 * the same rate and channel count.
 */
#include "tests/support/audio/signal.h"

#include <cmath>
#include <numbers>

namespace mirelon::test::audio {
namespace {

Signal silence(std::uint64_t frames, std::uint32_t rate, int channels) {
  Signal signal;
  signal.rate = rate;
  signal.channels = channels;
  signal.samples.assign(frames * static_cast<std::size_t>(channels), 0.0f);
  return signal;
}

}  // namespace

Signal tone(std::uint64_t frames, std::uint32_t rate, int channels, double frequency_hz,
            float amplitude) {
  Signal signal = silence(frames, rate, channels);
  for (std::uint64_t i = 0; i < frames; ++i) {
    // The phase is worked out afresh from the frame index rather than accumulated. At 48000 Hz, a
    // 1000 Hz tone gives frame 12 a phase of π/2 and so the full amplitude in every channel.
    const double phase = 2.0 * std::numbers::pi * frequency_hz * static_cast<double>(i) / rate;
    const auto value = static_cast<float>(amplitude * std::sin(phase));
    for (int c = 0; c < channels; ++c) signal.samples[i * channels + c] = value;
  }
  return signal;
}

Signal noise(std::uint64_t frames, std::uint32_t rate, int channels, std::uint32_t seed,
             float amplitude) {
  Signal signal = silence(frames, rate, channels);
  // Seed 0 starts the state at 1. Every sample, channel by channel, draws its own value: state /
  // 2^31 - 1, which lies between -1 and 1, before scaling.
  std::uint32_t state = seed * 2654435761u + 1u;
  for (float& sample : signal.samples) {
    // xorshift32: small, fast and the same everywhere.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    sample = amplitude * static_cast<float>(static_cast<double>(state) / 2147483648.0 - 1.0);
  }
  return signal;
}

Signal clicks(std::uint64_t frames, std::uint32_t rate, int channels, std::uint64_t period_frames,
              float amplitude) {
  Signal signal = silence(frames, rate, channels);
  // One click every period_frames frames from frame 0. A period of 0 writes frame 0 only; the
  // break stops the loop from repeating that frame forever.
  for (std::uint64_t i = 0; i < frames; i += period_frames) {
    for (int c = 0; c < channels; ++c) signal.samples[i * channels + c] = amplitude;
    if (period_frames == 0) break;
  }
  return signal;
}

float labelled_sample(std::uint64_t frame, int channel) {
  // A level per channel and a small ramp per frame; integral in 16 bits.
  const int value = (channel + 1) * 2048 - 16384 + static_cast<int>(frame % 256) * 4;
  return static_cast<float>(value) / 32768.0f;
}

Signal labelled_channels(std::uint64_t frames, std::uint32_t rate, int channels) {
  Signal signal = silence(frames, rate, channels);
  for (std::uint64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) signal.samples[i * channels + c] = labelled_sample(i, c);
  }
  return signal;
}

Signal concatenated(const Signal& first, const Signal& second) {
  if (first.rate != second.rate || first.channels != second.channels) {
    throw FixtureError("concatenated: signals of different rates or channel counts");
  }
  Signal signal = first;
  signal.samples.insert(signal.samples.end(), second.samples.begin(), second.samples.end());
  return signal;
}

}  // namespace mirelon::test::audio
