#pragma once
// A fixed-ratio sample-rate converter for interleaved stereo: every call takes
// exactly input_frames() frames and gives exactly output_frames() frames,
// delayed by half an output block (blocks(), below).
//
// The filter is a windowed-sinc low-pass of one input block of taps (a
// Blackman-Harris window, squared) with its cutoff at 0.95 of the lower of the
// two Nyquist frequencies, applied by overlap-add: each call's input, a few
// whole blocks padded with zeros to hold the filter's block of taps as well,
// is transformed, multiplied by the filter's response, cut (or extended) to
// the bins of the output transform, and transformed back at the output rate.
// The filtered call reaches one block past its end: that block of output is
// added to the first block of the next call. Both transforms span the same
// time, so bin k of the one is bin k of the other.
//
// A call of one block needs transforms of twice the block; a call of seven
// needs eight blocks' worth, so the transforms and the spectrum multiply cost
// about a third less per frame (for 44.1 to 48 kHz, transforms of 8232 and
// 8960 points for 7203 frames in place of 2352 and 2560 points for 1029).
// The padding is that or a little more: whichever pair of sizes FFTW
// estimates to be fastest (for one block of 1029 frames, 2058 = 2 x 3 x 7^3
// points cost FFTW about twice as much as 2352 = 2^4 x 3 x 7^2). Longer
// padding only adds zeros: the result is the same.
//
// Both channels travel in one complex transform (left as the real part, right
// as the imaginary part): the two real transforms of the channels for the
// price of one. The filter's taps are real, so its response at a negative
// frequency is the conjugate of that at the positive one; applied so, it keeps
// the channels apart.

#include <array>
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
// output sizes: the filter's length, in input frames, and the output they
// turn into; half the output block is the converter's delay.
struct ConverterBlocks {
  std::uint64_t input_frames = 0;   // frames taken by each call
  std::uint64_t output_frames = 0;  // frames given by each call

  friend bool operator==(const ConverterBlocks&, const ConverterBlocks&) = default;
};

// g = gcd(input_rate, output_rate), m = ceil(1024 / (input_rate / g)); the
// blocks are (input_rate / g) x m and (output_rate / g) x m frames. Empty
// blocks when a rate is 0.
ConverterBlocks converter_blocks(std::uint32_t input_rate, std::uint32_t output_rate) noexcept;

// Each call converts as many whole blocks as fit in this many frames, input
// and output alike (one at least): a transform then costs less per frame than
// for a single block, whose transform must be twice the block to hold the
// filter's taps.
inline constexpr std::uint64_t kConverterCallFrames = 8192;

// The blocks each call converts.
std::uint64_t blocks_per_call(const ConverterBlocks& blocks) noexcept;

// Any thread; may wait while another thread plans (for FFTW's estimates of
// the candidate sizes, made once per size). The transforms a converter of
// these rates plans, forward then backward: what a process searches ahead
// of time (measured or patient) so that a converter of these rates later
// finds them made. Fails as create does for a rate out of range.
Result<std::array<FftShape, 2>> converter_transforms(std::uint32_t input_rate, std::uint32_t output_rate);

class FftRateConverter {
 public:
  // Any thread; may block while another thread plans FFTs of new sizes. Fails
  // with a text (without a prefix) for a rate outside 1000 to 768000 Hz or
  // when memory or a plan cannot be had.
  static Result<FftRateConverter> create(std::uint32_t input_rate, std::uint32_t output_rate);

  // The blocks (the filter's length and what it turns into); their ratio is
  // the conversion's, and half the output block is the delay.
  const ConverterBlocks& blocks() const noexcept { return blocks_; }
  // Frames taken and given by each call: a whole number of blocks.
  std::uint64_t input_frames() const noexcept { return input_frames_; }
  std::uint64_t output_frames() const noexcept { return output_frames_; }
  // The transform sizes: at least a call and a block, in the blocks' ratio.
  std::uint64_t input_points() const noexcept { return forward_.points(); }
  std::uint64_t output_points() const noexcept { return backward_.points(); }

  // The owner's thread. Where the next call's input goes: 2 x input_frames()
  // interleaved samples, filled by the caller (the transform's own buffer,
  // so that the samples are copied once).
  std::span<float> input() noexcept {
    return {reinterpret_cast<float*>(time_in_.get()), static_cast<std::size_t>(2 * input_frames_)};
  }

  // The owner's thread; never blocks, and allocates only to fail. Converts
  // the first `real_frames` frames of input(), the rest taken as zeros, and
  // answers the call's 2 x output_frames() samples, which stay valid until
  // the next call. Fails (leaving the converter as it was) when
  // `real_frames` is more than a call takes.
  Result<std::span<const float>> process(std::uint64_t real_frames);

 private:
  FftRateConverter(ComplexFftPlan forward, ComplexFftPlan backward, const ConverterBlocks& blocks,
                   std::uint64_t blocks_per_call)
      : forward_(std::move(forward)),
        backward_(std::move(backward)),
        blocks_(blocks),
        input_frames_(blocks.input_frames * blocks_per_call),
        output_frames_(blocks.output_frames * blocks_per_call) {}

  Status design_filter(double cutoff_cycles_per_frame, double centre_frames);

  ComplexFftPlan forward_;   // input_points(), out of place
  ComplexFftPlan backward_;  // output_points(), out of place
  ConverterBlocks blocks_;
  std::uint64_t input_frames_;
  std::uint64_t output_frames_;
  std::uint64_t bins_ = 0;  // filter bins carried over: half the smaller transform

  FftwBuffer<fftwf_complex> time_in_;   // one padded call's input; the padding stays zero
  FftwBuffer<fftwf_complex> spectrum_;  // its transform
  // A response laid out for the spectrum multiply: the real and the
  // imaginary parts of its bins apart.
  struct ResponseBins {
    FftwBuffer<float> real;
    FftwBuffer<float> imaginary;
  };
  // The response at the positive frequencies 0 .. bins_ - 1, and its conjugate
  // at the negative ones in their order in the output spectrum, so that both
  // halves are plain element-by-element products. Scaled for the inverse
  // transform.
  ResponseBins response_;
  ResponseBins negative_response_;
  // The output spectrum; the bins past the filter's reach stay zero.
  FftwBuffer<fftwf_complex> out_spectrum_;
  // Two output buffers taking turns: each receives a call's output, the
  // block it carries over and the padding's share; the carried block of the
  // one before is added to the first block of this one.
  FftwBuffer<fftwf_complex> out_[2];
  int current_ = 0;
};

}  // namespace mirelon::core
