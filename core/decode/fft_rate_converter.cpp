#include "core/decode/fft_rate_converter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>
#include <utility>

namespace mirelon::core {
namespace {

// The cutoff, as a share of the lower of the two Nyquist frequencies. The
// squared window's transition band is 8 blocks' worth of bins to either side
// (343 Hz at 44.1 kHz in blocks of 1029), so for blocks of about 1024 frames
// and ratios up to 2 the stop band begins below that Nyquist frequency.
constexpr double kCutoffShareOfNyquist = 0.95;

// The 4-term Blackman-Harris window at x in [0, 1].
double blackman_harris(double x) {
  constexpr double kA0 = 0.35875, kA1 = 0.48829, kA2 = 0.14128, kA3 = 0.01168;
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  return kA0 - kA1 * std::cos(kTwoPi * x) + kA2 * std::cos(2.0 * kTwoPi * x) -
         kA3 * std::cos(3.0 * kTwoPi * x);
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double angle = std::numbers::pi * x;
  return std::sin(angle) / angle;
}

// out[i] = a[i] x b[i] for n complex values, a and out interleaved, b as
// its real and imaginary parts apart: the compiler vectorises this one
// about half as fast again as with b interleaved too. Kept apart, with no
// aliasing, so that it does.
void multiply_complex(const float* __restrict a, const float* __restrict b_real,
                      const float* __restrict b_imaginary, float* __restrict out, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    out[2 * i] = a[2 * i] * b_real[i] - a[2 * i + 1] * b_imaginary[i];
    out[2 * i + 1] = a[2 * i] * b_imaginary[i] + a[2 * i + 1] * b_real[i];
  }
}

void add_into(float* __restrict sum, const float* __restrict b, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) sum[i] += b[i];
}

// The candidates for the transform sizes: (input_rate / g) x j and
// (output_rate / g) x j points, j from the first that holds a call's input
// and the filter's length (the filtered call's length), at most this many.
constexpr std::uint64_t kMaxSizeCandidates = 16;

// Sizes are compared only up to this many points; an unusual rate pair with
// larger blocks keeps twice its blocks rather than spend FFTW's time on
// estimating transforms of a million points.
constexpr std::uint64_t kMaxComparedPoints = std::uint64_t{1} << 15;

struct TransformPoints {
  std::uint64_t input;
  std::uint64_t output;
};

// The pair of transform sizes FFTW computes fastest for calls of `calls`
// blocks: room for the call and the filter's block of taps.
TransformPoints transform_points(const ConverterBlocks& blocks, std::uint64_t calls) {
  const TransformPoints least{(calls + 1) * blocks.input_frames, (calls + 1) * blocks.output_frames};
  const std::uint64_t g = std::gcd(blocks.input_frames, blocks.output_frames);
  const std::uint64_t in_step = blocks.input_frames / g;
  const std::uint64_t out_step = blocks.output_frames / g;
  const std::uint64_t first = (calls + 1) * g;
  const std::uint64_t last = first + std::min(kMaxSizeCandidates - 1, g);
  if (std::max(in_step, out_step) * last > kMaxComparedPoints) return least;
  TransformPoints best = least;
  double best_cost = std::numeric_limits<double>::infinity();
  for (std::uint64_t j = first; j <= last; ++j) {
    const double cost = estimated_fft_cost(in_step * j) + estimated_fft_cost(out_step * j);
    if (cost < best_cost) {
      best_cost = cost;
      best = {in_step * j, out_step * j};
    }
  }
  return best;
}

Status check_rate(const char* side, std::uint32_t rate) {
  if (rate >= kMinConverterRateHz && rate <= kMaxConverterRateHz) return {};
  return fail(fmt::format("{} rate {} Hz is outside {} to {} Hz", side, rate, kMinConverterRateHz,
                          kMaxConverterRateHz));
}

}  // namespace

std::uint64_t blocks_per_call(const ConverterBlocks& blocks) noexcept {
  const std::uint64_t larger = std::max(blocks.input_frames, blocks.output_frames);
  if (larger == 0) return 1;
  return std::max<std::uint64_t>(1, kConverterCallFrames / larger);
}

ConverterBlocks converter_blocks(std::uint32_t input_rate, std::uint32_t output_rate) noexcept {
  const std::uint64_t g = std::gcd(input_rate, output_rate);
  if (g == 0) return {};
  const std::uint64_t in_step = input_rate / g;
  const std::uint64_t out_step = output_rate / g;
  if (in_step == 0 || out_step == 0) return {};
  const std::uint64_t m = (kConverterChunkFrames + in_step - 1) / in_step;
  return {in_step * m, out_step * m};
}

Result<std::array<FftShape, 2>> converter_transforms(std::uint32_t input_rate, std::uint32_t output_rate) {
  if (Status ok = check_rate("source", input_rate); !ok) return fail(ok.error());
  if (Status ok = check_rate("output", output_rate); !ok) return fail(ok.error());
  const ConverterBlocks blocks = converter_blocks(input_rate, output_rate);
  const TransformPoints points = transform_points(blocks, blocks_per_call(blocks));
  return std::array<FftShape, 2>{FftShape{points.input, FftDirection::kForward, FftPlacement::kOutOfPlace},
                                 FftShape{points.output, FftDirection::kBackward, FftPlacement::kOutOfPlace}};
}

Result<FftRateConverter> FftRateConverter::create(std::uint32_t input_rate,
                                                  std::uint32_t output_rate) {
  if (Status ok = check_rate("source", input_rate); !ok) return fail(ok.error());
  if (Status ok = check_rate("output", output_rate); !ok) return fail(ok.error());

  const ConverterBlocks blocks = converter_blocks(input_rate, output_rate);
  const std::uint64_t calls = blocks_per_call(blocks);
  const TransformPoints points = transform_points(blocks, calls);
  auto forward =
      ComplexFftPlan::make(points.input, FftDirection::kForward, FftPlacement::kOutOfPlace);
  if (!forward) return fail(forward.error());
  auto backward =
      ComplexFftPlan::make(points.output, FftDirection::kBackward, FftPlacement::kOutOfPlace);
  if (!backward) return fail(backward.error());

  FftRateConverter converter(std::move(*forward), std::move(*backward), blocks, calls);
  converter.bins_ = std::min(points.input, points.output) / 2;
  const std::uint64_t bins = converter.bins_;
  converter.time_in_ = fftw_zeroed_buffer<fftwf_complex>(points.input);
  converter.spectrum_ = fftw_zeroed_buffer<fftwf_complex>(points.input);
  bool allocated = true;
  for (ResponseBins* response : {&converter.response_, &converter.negative_response_}) {
    response->real = fftw_zeroed_buffer<float>(bins);
    response->imaginary = fftw_zeroed_buffer<float>(bins);
    allocated = allocated && response->real && response->imaginary;
  }
  converter.out_spectrum_ = fftw_zeroed_buffer<fftwf_complex>(points.output);
  for (auto& out : converter.out_) out = fftw_zeroed_buffer<fftwf_complex>(points.output);
  if (!allocated || !converter.time_in_ || !converter.spectrum_ || !converter.out_spectrum_ ||
      !converter.out_[0] || !converter.out_[1]) {
    return fail(ErrorCode::OutOfMemory, fmt::format("cannot allocate the buffers for calls of {} and {} frames",
                                                    converter.input_frames_, converter.output_frames_));
  }

  const double cutoff_hz = kCutoffShareOfNyquist * 0.5 * std::min(input_rate, output_rate);
  // The delay is output_frames / 2 whole output frames (rounded down when the
  // block is odd); the filter is centred on that instant in input frames, so
  // the output lines up with the input exactly once the delay is dropped.
  const double centre_frames = static_cast<double>(blocks.output_frames / 2) *
                               static_cast<double>(blocks.input_frames) /
                               static_cast<double>(blocks.output_frames);
  if (Status ok = converter.design_filter(cutoff_hz / input_rate, centre_frames); !ok) {
    return fail(ok.error());
  }
  return converter;
}

Status FftRateConverter::design_filter(double cutoff_cycles_per_frame, double centre_frames) {
  const std::uint64_t taps = blocks_.input_frames;
  // The window spans the taps symmetrically around the centre; with an even
  // output block the centre is taps / 2 and the window reaches from tap 0 to
  // (not including) tap `taps`, as a periodic window does.
  const double half_width = std::min(centre_frames, static_cast<double>(taps) - centre_frames);
  const double band = 2.0 * cutoff_cycles_per_frame;
  auto tap = [&](std::uint64_t n) {
    const double t = static_cast<double>(n) - centre_frames;
    if (std::abs(t) > half_width) return 0.0;
    const double window = blackman_harris(0.5 + t / (2.0 * half_width));
    return band * sinc(band * t) * window * window;
  };
  // Normalised to a DC gain of exactly 1: the sampled sinc's own sum is not.
  double sum = 0.0;
  for (std::uint64_t n = 0; n < taps; ++n) sum += tap(n);
  if (!(sum > 0.0)) return fail("the filter has no gain");

  float* time = reinterpret_cast<float*>(time_in_.get());
  for (std::uint64_t n = 0; n < taps; ++n) {
    time[2 * n] = static_cast<float>(tap(n) / sum);
    time[2 * n + 1] = 0.0f;
  }
  forward_.execute(time_in_.get(), spectrum_.get());
  std::memset(time_in_.get(), 0, taps * sizeof(fftwf_complex));

  // The inverse transform is unnormalised: 1 / input_points makes a constant
  // input come out at the same level at either rate.
  const double scale = 1.0 / static_cast<double>(input_points());
  auto set = [](ResponseBins& response, std::uint64_t at, float real, float imaginary) {
    response.real[at] = real;
    response.imaginary[at] = imaginary;
  };
  for (std::uint64_t k = 0; k < bins_; ++k) {
    const auto real = static_cast<float>(spectrum_[k][0] * scale);
    const auto imaginary = static_cast<float>(spectrum_[k][1] * scale);
    set(response_, k, real, imaginary);
    // Bin -k (k = bins_ - 1 .. 1) sits at bins_ - 1 - k of the negative
    // response; its last element is unused.
    if (k > 0) set(negative_response_, bins_ - 1 - k, real, -imaginary);
  }
  return {};
}

Result<std::span<const float>> FftRateConverter::process(std::uint64_t real_frames) {
  const std::uint64_t n_in = input_frames_;
  const std::uint64_t n_out = output_frames_;
  if (real_frames > n_in) {
    return fail(fmt::format("{} real frames in a call that takes {}", real_frames, n_in));
  }

  float* time = reinterpret_cast<float*>(time_in_.get());
  std::memset(time + 2 * real_frames, 0, 2 * (n_in - real_frames) * sizeof(float));
  forward_.execute(time_in_.get(), spectrum_.get());

  // Bin k of the input spectrum is bin k of the output spectrum, positive and
  // negative frequencies alike. The Nyquist bin of the shorter transform and
  // everything past it stay empty (the filter has long reached its stop band
  // there): zero since allocation, as the out-of-place inverse transform
  // leaves its input as it was.
  const std::uint64_t in_points = input_points();
  const std::uint64_t out_points = output_points();
  const std::uint64_t negative = bins_ - 1;  // bins -1 .. -(bins_ - 1)
  float* spectrum = reinterpret_cast<float*>(out_spectrum_.get());
  const float* in_spectrum = reinterpret_cast<const float*>(spectrum_.get());
  auto multiply = [](const float* in, const ResponseBins& response, float* out, std::uint64_t n) {
    multiply_complex(in, response.real.get(), response.imaginary.get(), out, n);
  };
  multiply(in_spectrum, response_, spectrum, bins_);
  multiply(in_spectrum + 2 * (in_points - negative), negative_response_,
           spectrum + 2 * (out_points - negative), negative);
  backward_.execute(out_spectrum_.get(), out_[current_].get());

  // Overlap-add: the filter's taps carry each call one block past its end;
  // the last call's carry adds to this call's first block, in place (this
  // call's own carry lies past its output and is left for the next).
  float* current = reinterpret_cast<float*>(out_[current_].get());
  const float* carry = reinterpret_cast<const float*>(out_[1 - current_].get()) + 2 * n_out;
  add_into(current, carry, 2 * blocks_.output_frames);
  current_ = 1 - current_;
  return std::span<const float>(current, static_cast<std::size_t>(2 * n_out));
}

}  // namespace mirelon::core
