#pragma once
// Converts one stem's interleaved stereo frames from its own rate to the
// output rate, block by block, and hands the result to a DecodeSink. The
// converter's delay is dropped at the front and the tail is cut so that the
// stem comes out with exactly resampled_frame_count(kept) frames, aligned with
// its input.
//
// Owned by one decode; any thread, one at a time. feed and finish never
// allocate (the sink may).

#include <cstdint>
#include <span>

#include "core/base/result.h"
#include "core/decode/decode_sink.h"
#include "core/decode/fft_rate_converter.h"

namespace mirelon::core {

// ceil(frames x (fft_out / fft_in)) in 64-bit floats, the ratio computed
// first, saturated at the largest u64: the frame count of a converted stem,
// and so the reservation made for it. (44100 frames at 1029 in, 1120 out
// give 48001.) 0 when fft_in is 0.
std::uint64_t resampled_frame_count(std::uint64_t frames, std::uint64_t fft_in,
                                    std::uint64_t fft_out) noexcept;

class StemResampler {
 public:
  // Any thread; may block while another thread plans FFTs of a new size.
  // Fails with "resampler: {}" (a rate outside 1000 to 768000 Hz, memory).
  static Result<StemResampler> create(std::uint32_t source_rate, std::uint32_t output_rate);

  // Takes interleaved stereo samples (an even count) and pushes every whole
  // block's output to the sink. Fails with the sink's text, "resample: {}" or
  // "resample input: {}".
  Status feed(std::span<const float> interleaved_stereo, DecodeSink& sink);

  // Call once, after the last feed, with the number of frames fed. Converts
  // the zero-padded last block and as many blocks of silence as the delay
  // needs, pushes exactly up to T = resampled_frame_count(kept_frames) frames
  // in all, and returns T. Fails as feed does.
  Result<std::uint64_t> finish(std::uint64_t kept_frames, DecodeSink& sink);

  // The converter's blocks: their ratio is the conversion's, and half the
  // output block is the delay dropped from the front.
  std::uint64_t fft_input_size() const noexcept { return converter_.blocks().input_frames; }
  std::uint64_t fft_output_size() const noexcept { return converter_.blocks().output_frames; }

 private:
  explicit StemResampler(FftRateConverter converter);

  // One converter call on the samples gathered in its input, the first
  // `real_frames` frames of it real and the rest taken as zeros. Drops what
  // is left of the delay, then pushes at most `limit` frames.
  Status process_block(std::uint64_t real_frames, std::uint64_t limit, DecodeSink& sink);

  FftRateConverter converter_;
  std::uint64_t pending_ = 0;  // samples now in the converter's input
  std::uint64_t block_frames_;  // input frames per converter call
  std::uint64_t delay_left_;  // output frames still to drop from the front
  std::uint64_t pushed_ = 0;  // output frames handed to the sink
};

}  // namespace mirelon::core
