#pragma once
// The mixer's inner loops: the mixing law applied to a run of frames, and
// the peak search. Kept apart so that the render files read as the rules
// they follow; each loop is written so that the compiler vectorizes it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/mixer/song_table.h"

namespace mirelon::core {

// The mixing law for one frame; see mixer.h. `a` is the voice's amplitude;
// `left` and `right` are what the meters see. A single-output voice sends
// half of its mono mix to each of its two channels.
struct SingleOutputLaw {
  static constexpr bool kHalves = true;
  void operator()(float l, float r, float a, float& left, float& right) const noexcept {
    const float v = ((l + r) * 0.5f) * a;
    left = v;
    right = v;
  }
};
struct LeftPanLaw {  // pan <= 0: the right side folds into the left
  static constexpr bool kHalves = false;
  float c;
  float s;
  void operator()(float l, float r, float a, float& left, float& right) const noexcept {
    left = (l + r * c) * a;
    right = (r * s) * a;
  }
};
struct RightPanLaw {  // pan > 0: the left side folds into the right
  static constexpr bool kHalves = false;
  float c;
  float s;
  void operator()(float l, float r, float a, float& left, float& right) const noexcept {
    left = (l * c) * a;
    right = (r + l * s) * a;
  }
};


// Where a run of frames comes from and goes to.
struct MixRun {
  const float* interleaved = nullptr;  // stereo frames, or
  const float* left = nullptr;         // planar sides
  const float* right = nullptr;
  const float* amplitude = nullptr;  // per frame, or
  float level = 0.0f;                // the same on every frame
  std::size_t count = 0;
  float* lr = nullptr;  // the metered left and right per frame
  float* bus_left = nullptr;
  float* bus_right = nullptr;  // may be bus_left
};

// One loop per combination, so that each vectorizes without a branch
// inside. The left side reaches the bus before the right side, so a voice
// whose sides share one channel adds them in that order, frame by frame.
template <class Law, bool kInterleaved, bool kPerFrame, bool kShared>
inline void mix_run(Law law, const MixRun& run) noexcept {
  const float* __restrict interleaved = run.interleaved;
  const float* __restrict in_left = run.left;
  const float* __restrict in_right = run.right;
  const float* __restrict amplitude = run.amplitude;
  float* __restrict lr = run.lr;
  float* __restrict bus_left = run.bus_left;
  float* __restrict bus_right = run.bus_right;
  for (std::size_t f = 0; f < run.count; ++f) {
    const float l = kInterleaved ? interleaved[2 * f] : in_left[f];
    const float r = kInterleaved ? interleaved[2 * f + 1] : in_right[f];
    const float a = kPerFrame ? amplitude[f] : run.level;
    float left = 0.0f;
    float right = 0.0f;
    law(l, r, a, left, right);
    lr[2 * f] = left;
    lr[2 * f + 1] = right;
    const float to_left = Law::kHalves ? left * 0.5f : left;
    const float to_right = Law::kHalves ? right * 0.5f : right;
    if constexpr (kShared) {
      bus_left[f] = (bus_left[f] + to_left) + to_right;
    } else {
      bus_left[f] += to_left;
      bus_right[f] += to_right;
    }
  }
}

template <class Law, bool kInterleaved>
inline void mix_run_for(Law law, const MixRun& run) noexcept {
  const bool shared = run.bus_left == run.bus_right;
  if (run.amplitude != nullptr) {
    if (shared) {
      mix_run<Law, kInterleaved, true, true>(law, run);
    } else {
      mix_run<Law, kInterleaved, true, false>(law, run);
    }
  } else if (shared) {
    mix_run<Law, kInterleaved, false, true>(law, run);
  } else {
    mix_run<Law, kInterleaved, false, false>(law, run);
  }
}

template <class Law>
inline void mix_run_for(Law law, const MixRun& run) noexcept {
  if (run.interleaved != nullptr) {
    mix_run_for<Law, true>(law, run);
  } else {
    mix_run_for<Law, false>(law, run);
  }
}

// Mixes a run with a voice's fixed pan gains.
inline void mix_voice_run(const StemVoice& voice, const MixRun& run) noexcept {
  if (voice.single_output) {
    mix_run_for(SingleOutputLaw{}, run);
  } else if (voice.pan <= 0.0f) {
    mix_run_for(LeftPanLaw{voice.pan_cos, voice.pan_sin}, run);
  } else {
    mix_run_for(RightPanLaw{voice.pan_cos, voice.pan_sin}, run);
  }
}


using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

// Raises peaks[i % 4] to |values[i]| for every i in [0, count) (count a
// multiple of 4), NaN never counting. Four lanes at a time, in four
// independent accumulators so that the maxima do not wait on each other:
// the largest of a set does not depend on the order it is looked at in.
inline void lane_peaks(const float* values, std::size_t count, float (&peaks)[4]) noexcept {
  const auto larger = [](Float4 x, Float4 lanes) { return x > lanes ? x : lanes; };
  const Int4 magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
  const auto load = [&](std::size_t at) {
    Float4 x;
    std::memcpy(&x, values + at, sizeof x);
    return reinterpret_cast<Float4>(reinterpret_cast<Int4>(x) & magnitude);
  };
  Float4 lanes[4];
  std::memcpy(&lanes[0], peaks, sizeof lanes[0]);
  lanes[1] = lanes[2] = lanes[3] = lanes[0];
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    for (std::size_t k = 0; k < 4; ++k) lanes[k] = larger(load(i + 4 * k), lanes[k]);
  }
  for (; i + 4 <= count; i += 4) lanes[0] = larger(load(i), lanes[0]);
  for (std::size_t k = 1; k < 4; ++k) lanes[0] = larger(lanes[k], lanes[0]);
  std::memcpy(peaks, &lanes[0], sizeof lanes[0]);
}

}  // namespace mirelon::core
