#pragma once
// A fixed-ratio sample-rate converter for interleaved stereo: every call takes
// exactly input_frames() frames and gives exactly output_frames() frames,
// delayed by output_frames() / 2 frames.
//
// The filter is a windowed-sinc low-pass of input_frames() taps (a
// Blackman-Harris window, squared) with its cutoff at 0.95 of the lower of the
// two Nyquist frequencies, applied by overlap-add: each input block, padded
// with zeros to at least twice its length, is transformed, multiplied by the
// filter's response, cut (or extended) to the bins of the output transform,
// and transformed back at the output rate. The filtered block spans two
// blocks' time: the first output block of this call is added to the second of
// the last call. Both transforms span the same time, so bin k of the one is
// bin k of the other.
//
// The padding is twice the block or a little more: whichever pair of sizes
// FFTW estimates to be fastest. For 44.1 to 48 kHz, 1029 input frames would
// take 2058 = 2 x 3 x 7^3 points, which cost FFTW about twice as much as
// 2352 = 2^4 x 3 x 7^2 (with 2560 points at the output in place of 2240).
// Longer padding only adds zeros: the result is the same.
//
// Both channels travel in one complex transform (left as the real part, right
// as the imaginary part): the two real transforms of the channels for the
// price of one. The filter's taps are real, so its response at a negative
// frequency is the conjugate of that at the positive one; applied so, it keeps
// the channels apart.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/result.h"
#include "core/decode/fft_plan.h"
#include "core/decode/fftw_handles.h"

namespace mirelon::core {

// Rates the converter is built for; anything else is a damaged or hostile
// header, and would size the blocks without bound.
inline constexpr std::uint32_t kMinConverterRateHz = 1000;
inline constexpr std::uint32_t kMaxConverterRateHz = 768000;

// The smallest input block: the converter works on whole blocks of at least
// this many frames.
inline constexpr std::uint64_t kConverterChunkFrames = 1024;

// The converter's blocks, which the stem resampler calls its FFT input and
// output sizes (the transforms themselves are at least twice as long).
struct ConverterBlocks {
  std::uint64_t input_frames = 0;   // frames taken by each call
  std::uint64_t output_frames = 0;  // frames given by each call

  friend bool operator==(const ConverterBlocks&, const ConverterBlocks&) = default;
};

// g = gcd(input_rate, output_rate), m = ceil(1024 / (input_rate / g)); the
// blocks are (input_rate / g) x m and (output_rate / g) x m frames. Empty
// blocks when a rate is 0.
ConverterBlocks converter_blocks(std::uint32_t input_rate, std::uint32_t output_rate) noexcept;

class FftRateConverter {
 public:
  // Any thread; may block while another thread plans FFTs of new sizes. Fails
  // with a text (without a prefix) for a rate outside 1000 to 768000 Hz or
  // when memory or a plan cannot be had.
  static Result<FftRateConverter> create(std::uint32_t input_rate, std::uint32_t output_rate);

  std::uint64_t input_frames() const noexcept { return input_frames_; }
  std::uint64_t output_frames() const noexcept { return output_frames_; }
  // The transform sizes: at least twice the blocks, in the blocks' ratio.
  std::uint64_t input_points() const noexcept { return forward_.points(); }
  std::uint64_t output_points() const noexcept { return backward_.points(); }

  // The owner's thread; never blocks, and allocates only to fail. Converts
  // one block: `input` holds exactly 2 x input_frames() interleaved samples,
  // of which the first `real_frames` frames are used and the rest taken as
  // zeros; `output` receives exactly 2 x output_frames() samples. Fails
  // (leaving the converter as it was) when a size is not the block's.
  Status process(std::span<const float> input, std::uint64_t real_frames, std::span<float> output);

 private:
  FftRateConverter(ComplexFftPlan forward, ComplexFftPlan backward, std::uint64_t input_frames,
                   std::uint64_t output_frames)
      : forward_(std::move(forward)),
        backward_(std::move(backward)),
        input_frames_(input_frames),
        output_frames_(output_frames) {}

  Status design_filter(double cutoff_cycles_per_frame, double centre_frames);

  ComplexFftPlan forward_;   // input_points(), out of place
  ComplexFftPlan backward_;  // output_points(), out of place
  std::uint64_t input_frames_;
  std::uint64_t output_frames_;
  std::uint64_t bins_ = 0;  // filter bins carried over: half the smaller transform

  FftwBuffer<fftwf_complex> time_in_;   // one padded input block; the padding stays zero
  FftwBuffer<fftwf_complex> spectrum_;  // the input block's transform
  // The response at the positive frequencies 0 .. bins_ - 1, and its conjugate
  // at the negative ones in their order in the output spectrum, so that both
  // halves are plain element-by-element products. Scaled for the inverse
  // transform.
  FftwBuffer<fftwf_complex> response_;
  FftwBuffer<fftwf_complex> negative_response_;
  // The output spectrum; the bins past the filter's reach stay zero.
  FftwBuffer<fftwf_complex> out_spectrum_;
  // Two output buffers taking turns: each receives two blocks of output and
  // the padding's share; the second block of the one before is added to the
  // first block of this one.
  FftwBuffer<fftwf_complex> out_[2];
  int current_ = 0;
};

}  // namespace mirelon::core
