// The end of the render path: voice meters and the master pass that writes
// the planar bus into the device's interleaved buffer.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/mixer/finite_sample.h"
#include "core/mixer/mix_kernels.h"
#include "core/mixer/mixer.h"

namespace mirelon::core {

// Adds this block's squared samples and peaks to each listed voice's running totals. lr[j] holds
// voice j's block as interleaved left and right values, 2 x frames in all. The totals keep growing
// across blocks until publish_meters reads and resets them.
void Mixer::meter_voices(std::span<const std::size_t> voices, std::span<float* const> lr,
                         std::size_t frames) noexcept {
  // Sums of squares in 64-bit floats, one chain per voice side, each in frame
  // order. Four voices side by side keep eight independent chains busy.
  if (voices.size() == kMeterGroup) {
    double sums[2 * kMeterGroup];
    const float* values[kMeterGroup];
    for (std::size_t j = 0; j < kMeterGroup; ++j) {
      sums[2 * j] = meter_sums_[voices[j]][0];
      sums[2 * j + 1] = meter_sums_[voices[j]][1];
      values[j] = lr[j];
    }
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t j = 0; j < kMeterGroup; ++j) {
        const double l = values[j][2 * f];
        const double r = values[j][2 * f + 1];
        sums[2 * j] += l * l;
        sums[2 * j + 1] += r * r;
      }
    }
    for (std::size_t j = 0; j < kMeterGroup; ++j) {
      meter_sums_[voices[j]][0] = sums[2 * j];
      meter_sums_[voices[j]][1] = sums[2 * j + 1];
    }
  } else {
    for (std::size_t j = 0; j < voices.size(); ++j) {
      double sum_left = meter_sums_[voices[j]][0];
      double sum_right = meter_sums_[voices[j]][1];
      for (std::size_t f = 0; f < frames; ++f) {
        const double l = lr[j][2 * f];
        const double r = lr[j][2 * f + 1];
        sum_left += l * l;
        sum_right += r * r;
      }
      meter_sums_[voices[j]][0] = sum_left;
      meter_sums_[voices[j]][1] = sum_right;
    }
  }
  for (std::size_t j = 0; j < voices.size(); ++j) {
    // Even lanes hold left samples, odd lanes right ones.
    float lanes[4] = {};
    // lane_peaks takes a multiple of 4 values. Since 4 is even, left samples stay in lanes 0 and
    // 2. With 5 frames, whole is 8, and the tail values 8 and 9 go to lanes 0 (left) and 1
    // (right).
    const std::size_t whole = (2 * frames) & ~std::size_t{3};
    lane_peaks(lr[j], whole, lanes);
    float& peak_left = meter_peaks_[voices[j]][0];
    float& peak_right = meter_peaks_[voices[j]][1];
    for (std::size_t i = whole; i < 2 * frames; ++i) {
      const float x = std::fabs(lr[j][i]);
      lanes[i % 4] = x > lanes[i % 4] ? x : lanes[i % 4];
    }
    for (std::size_t lane = 0; lane < 4; lane += 2) {
      peak_left = lanes[lane] > peak_left ? lanes[lane] : peak_left;
      peak_right = lanes[lane + 1] > peak_right ? lanes[lane + 1] : peak_right;
    }
  }
}

void Mixer::master_block(float* out, std::size_t frames, std::size_t channels,
                         std::size_t channel_limit, std::span<float> peaks) noexcept {
  // One master gain per frame, advanced once per frame and shared by every channel.
  float* __restrict gain = master_.data();
  for (std::size_t f = 0; f < frames; ++f) gain[f] = master_gain_.advance();
  // Only the first channel_limit bus channels are scaled; a channel gets a peak only when peaks
  // has room for it.
  for (std::size_t c = 0; c < channel_limit; ++c) {
    float* __restrict bus = bus_channel(c);
    for (std::size_t f = 0; f < frames; ++f) {
      // The last guard: nothing that is not finite reaches the device.
      bus[f] = finite_or_zero(bus[f] * gain[f]);
    }
    if (c < peaks.size()) {
      float lanes[4] = {};
      const std::size_t whole = frames & ~std::size_t{3};
      lane_peaks(bus, whole, lanes);
      // Every lane folds into the same channel peak, so the whole tail can go to lane 0.
      for (std::size_t f = whole; f < frames; ++f) {
        const float x = std::fabs(bus[f]);
        lanes[0] = x > lanes[0] ? x : lanes[0];
      }
      for (const float lane : lanes) peaks[c] = lane > peaks[c] ? lane : peaks[c];
    }
  }
  // Stereo copies bus channels 0 and 1 straight across; otherwise each frame reads channel c from
  // bus_ at c x kBlockFrames + f.
  if (channels == 2) {
    const float* __restrict bus_left = bus_channel(0);
    const float* __restrict bus_right = bus_channel(1);
    for (std::size_t f = 0; f < frames; ++f) {
      out[2 * f] = bus_left[f];
      out[2 * f + 1] = bus_right[f];
    }
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    float* frame = out + f * channels;
    for (std::size_t c = 0; c < channel_limit; ++c) frame[c] = bus_[c * kBlockFrames + f];
    // Channels the stream was not opened with get nothing.
    for (std::size_t c = channel_limit; c < channels; ++c) frame[c] = 0.0f;
  }
}


// RMS is the root of the window's sum spread over meter_frames_ frames: a sum of 4.8 over 480
// frames gives sqrt(0.01) = 0.1. Every slot up to kMaxVoices is written, with voice_count telling
// readers how many count, and the totals are then cleared for the next window.
void Mixer::publish_meters(std::uint64_t voice_count) noexcept {
  MeterSnapshot& snapshot = shared_.meter_writer.slot();
  const double per_frame = 1.0 / static_cast<double>(meter_frames_);
  for (std::size_t v = 0; v < kMaxVoices; ++v) {
    VoiceMeter& meter = snapshot.voices[v];
    meter.rms_left = finite_or_zero(std::sqrt(meter_sums_[v][0] * per_frame));
    meter.peak_left = finite_or_zero(meter_peaks_[v][0]);
    meter.rms_right = finite_or_zero(std::sqrt(meter_sums_[v][1] * per_frame));
    meter.peak_right = finite_or_zero(meter_peaks_[v][1]);
  }
  snapshot.voice_count = voice_count;
  shared_.meter_writer.publish();
  reset_meters();
}

}  // namespace mirelon::core
