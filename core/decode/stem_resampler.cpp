/*
 * Runs a stem's stereo samples through an FftRateConverter in fixed-size input blocks and pushes
 * the converted frames to a DecodeSink. feed gathers samples directly in the converter's input
 * buffer and converts each time it fills. process_block drops the front delay and caps what it
 * pushes. finish converts the partial last block, then silent blocks, until exactly
 * resampled_frame_count of the kept frames has been pushed. pending_, delay_left_ and pushed_
 * carry across calls, so finish comes after the last feed, once.
 */
#include "core/decode/stem_resampler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "core/base/saturate.h"

namespace mirelon::core {
namespace {

// Blocks converted during feed push without a cap; only finish limits the total.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::uint64_t resampled_frame_count(std::uint64_t frames, std::uint64_t fft_in,
                                    std::uint64_t fft_out) noexcept {
  if (fft_in == 0) return 0;
  const double ratio = static_cast<double>(fft_out) / static_cast<double>(fft_in);
  return saturate_cast<std::uint64_t>(std::ceil(static_cast<double>(frames) * ratio));
}

StemResampler::StemResampler(FftRateConverter converter)
    : converter_(std::move(converter)),
      block_frames_(converter_.input_frames()),
      delay_left_(converter_.blocks().output_frames / 2) {}

Result<StemResampler> StemResampler::create(std::uint32_t source_rate, std::uint32_t output_rate) {
  try {
    auto converter = FftRateConverter::create(source_rate, output_rate);
    if (!converter) return fail(prefixed("resampler: ", std::move(converter).error()));
    return StemResampler(std::move(*converter));
  } catch (const std::bad_alloc&) {
    return fail(ErrorCode::OutOfMemory, "resampler: out of memory");
  }
}

Status StemResampler::feed(std::span<const float> interleaved_stereo, DecodeSink& sink) {
  if (interleaved_stereo.size() % 2 != 0) {
    return fail(fmt::format("resample input: {} samples are not whole stereo frames",
                            interleaved_stereo.size()));
  }
  const std::span<float> block = converter_.input();
  std::span<const float> rest = interleaved_stereo;
  while (!rest.empty()) {
    // Takes only what fits before the block is full: with a 2048-sample block holding 1500, a
    // 1000-sample input copies 548, converts, and the other 452 start the next block.
    const std::size_t run = std::min<std::uint64_t>(rest.size(), block.size() - pending_);
    std::memcpy(block.data() + pending_, rest.data(), run * sizeof(float));
    pending_ += run;
    rest = rest.subspan(run);
    if (pending_ == block.size()) {
      Status done = process_block(block_frames_, kNoLimit, sink);
      // The converter has used the block whether or not the push worked, so the count is cleared
      // before any error returns.
      pending_ = 0;
      if (!done) return done;
    }
  }
  return {};
}

Status StemResampler::process_block(std::uint64_t real_frames, std::uint64_t limit, DecodeSink& sink) {
  auto converted = converter_.process(real_frames);
  if (!converted) return fail("resample input: " + converted.error().text);
  const std::span<const float> output = *converted;
  const std::uint64_t output_frames = output.size() / 2;

  // A delay longer than one block's output drops that whole block and carries the rest into the
  // next.
  const std::uint64_t dropped = std::min(delay_left_, output_frames);
  delay_left_ -= dropped;
  const std::uint64_t count = std::min(output_frames - dropped, limit);
  if (count == 0) return {};
  Status pushed = sink.push(output.subspan(2 * dropped, 2 * count));
  if (!pushed) return pushed;
  // Counts only frames the sink accepted, which is what finish compares against the total.
  pushed_ += count;
  return {};
}

Result<std::uint64_t> StemResampler::finish(std::uint64_t kept_frames, DecodeSink& sink) {
  const std::uint64_t total = resampled_frame_count(kept_frames, fft_input_size(), fft_output_size());
  if (pending_ > 0) {
    // Once the total has been reached the limit is 0: the block is still converted, but nothing
    // from it is pushed.
    const std::uint64_t limit = pushed_ < total ? total - pushed_ : 0;
    // Only pending_ / 2 frames are real; the rest of the block is taken as zeros.
    Status done = process_block(pending_ / 2, limit, sink);
    pending_ = 0;
    if (!done) return fail(done.error());
  }
  // Blocks of silence carry out the rest of the filter's response.
  while (pushed_ < total) {
    // Each silent block is capped at the remainder, so the count stops exactly at the total.
    if (Status done = process_block(0, total - pushed_, sink); !done) return fail(done.error());
  }
  return total;
}

}  // namespace mirelon::core
