/*
 * Reads the container's priming and stated length as frames at the stream rate when the pipeline
 * is built, and again in start() if the first buffer reports another rate. push() runs start() on
 * the first buffer that holds a frame. It then counts decoded frames as D and hands on only those
 * between P and N, so buffers must arrive in decode order. start() builds the resampler that
 * hand_on and finish consult, so nothing reaches the sink before it has run.
 */
#include "core/decode/decode_pipeline.h"

#include <algorithm>

#include <fmt/format.h>

namespace mirelon::core {
namespace {

bool is_resample_rate(std::uint32_t rate) {
  return rate >= kMinResampleRateHz && rate <= kMaxResampleRateHz;
}

// An unstated length stays none, which means no tail cut and no reservation.
std::optional<std::uint64_t> frames_at(const std::optional<ContainerTime>& time,
                                       std::uint32_t rate) {
  if (!time) return std::nullopt;
  return time->frames_at(rate);
}

}  // namespace

DecodePipeline::DecodePipeline(const DecodePlan& plan, DecodeSink& sink)
    : plan_(plan),
      sink_(sink),
      source_rate_(plan.stream_rate),
      priming_frames_(plan.priming.frames_at(plan.stream_rate)),
      length_frames_(frames_at(plan.length, plan.stream_rate)) {}

bool DecodePipeline::reached_length() const noexcept {
  return length_frames_ && decoded_ >= *length_frames_;
}

Status DecodePipeline::start(std::uint32_t rate) {
  started_ = true;
  if (rate != 0 && rate != source_rate_) {
    // The decoder knows better than the container (HE-AAC's doubled rate):
    // the stated times are read again at the rate the frames really have.
    source_rate_ = rate;
    priming_frames_ = plan_.priming.frames_at(rate);
    length_frames_ = frames_at(plan_.length, rate);
  }
  output_rate_ = plan_.requested_rate != 0 ? plan_.requested_rate : source_rate_;
  sink_.begin(output_rate_);

  if (output_rate_ != source_rate_) {
    // Both ends are checked only when a conversion is needed; a stem kept at its own rate may lie
    // outside this range.
    for (const std::uint32_t checked : {source_rate_, output_rate_}) {
      if (!is_resample_rate(checked)) {
        return fail(fmt::format("resampler: {} Hz is outside {} to {} Hz", checked,
                                kMinResampleRateHz, kMaxResampleRateHz));
      }
    }
    auto resampler = StemResampler::create(source_rate_, output_rate_);
    if (!resampler) return fail(resampler.error());
    resampler_.emplace(std::move(resampler).value());
  }

  if (const auto frames = reservation_frames()) {
    // The sink counts samples, two per stereo frame; reservation_frames caps frames at half of
    // kMaxReservedSamples, so this product stays within it.
    if (Status reserved = sink_.reserve(2 * *frames); !reserved) return reserved;
  }
  return {};
}

std::optional<std::uint64_t> DecodePipeline::reservation_frames() const {
  // A length at or below the priming leaves nothing to keep, so there is nothing to reserve.
  if (!length_frames_ || *length_frames_ <= priming_frames_) return std::nullopt;
  std::uint64_t end = *length_frames_;
  if (plan_.ceiling) {
    const std::uint64_t ceiling = plan_.ceiling->frames.frames_at(source_rate_);
    if (end > ceiling) {
      // The header states more than the bytes can hold.
      if (!plan_.ceiling->exact || ceiling <= priming_frames_) return std::nullopt;
      // Example: N 500000, an exact ceiling of 300000 and P 1024 reserve 298976 frames.
      end = ceiling;
    }
  }
  std::uint64_t frames = end - priming_frames_;
  if (resampler_) {
    // Counted after conversion, since the sink receives frames at the output rate.
    frames = resampled_frame_count(frames, resampler_->fft_input_size(), resampler_->fft_output_size());
  }
  if (frames > kMaxReservedSamples / 2) return std::nullopt;
  return frames;
}

Status DecodePipeline::push(std::span<const float> stereo, std::uint32_t rate) {
  const std::uint64_t count = stereo.size() / 2;
  if (count == 0) return {};
  if (!started_) {
    if (Status started = start(rate); !started) return started;
  } else if (rate != 0 && rate != source_rate_) {
    return fail(fmt::format("decoder: the sample rate changed from {} to {} Hz", source_rate_, rate));
  }

  // The buffer holds frames D to D + count - 1 of the track; keep those from
  // max(D, P) up to min(D + count, N).
  const std::uint64_t first = decoded_;
  // Example: P 2112, D 1000, a buffer of 1024 frames and no N give end 2024 and begin 2112, so
  // nothing is kept; the next buffer starts at 2024, skips 88 frames and hands on samples 176
  // onward.
  const std::uint64_t end = length_frames_ ? std::min(first + count, *length_frames_) : first + count;
  const std::uint64_t begin = std::max(first, priming_frames_);
  // D advances even when the whole buffer is cut, so later buffers keep their true track
  // positions.
  decoded_ = first + count;
  if (end <= begin) return {};
  kept_ += end - begin;
  return hand_on(stereo.subspan(2 * (begin - first), 2 * (end - begin)));
}

Status DecodePipeline::hand_on(std::span<const float> stereo) {
  return resampler_ ? resampler_->feed(stereo, sink_) : sink_.push(stereo);
}

Result<DecodedStem> DecodePipeline::finish() {
  // Tells a stream with no frames apart from one whose frames all fell in the priming or past the
  // length.
  if (decoded_ == 0) return fail("decoded zero frames");
  if (kept_ == 0) return fail("empty after priming/padding trim");
  std::uint64_t frames = kept_;
  if (resampler_) {
    auto flushed = resampler_->finish(kept_, sink_);
    if (!flushed) return fail(flushed.error());
    // The resampler's count replaces kept_, as the sink received frames at the output rate.
    frames = *flushed;
  }
  return DecodedStem{frames, source_rate_, output_rate_};
}

}  // namespace mirelon::core
