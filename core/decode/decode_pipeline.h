#pragma once
// Everything decode_stem does with a decoded buffer once it is stereo: the
// stem's rate made final, the one-time output set-up (the sink's begin, the
// resampler, the reservation), the cut of the priming and of the frames past
// the stated length, and the hand-over to the resampler or the sink.
//
// The stated length sizes the reservation only when the file's bytes can
// hold it: a length above the ceiling of a compressed codec, or above the
// reservation cap, reserves nothing (the sink grows as the frames come), and
// one above the exact ceiling of PCM reserves up to that ceiling. Either way
// the stated length still cuts the tail.

#include <cstdint>
#include <optional>
#include <span>

#include "core/base/result.h"
#include "core/decode/container_time.h"
#include "core/decode/decode_sink.h"
#include "core/decode/decoded_stem.h"
#include "core/decode/frame_ceiling.h"
#include "core/decode/stem_resampler.h"

namespace mirelon::core {

// The rates that a stem may be converted from and to.
inline constexpr std::uint32_t kMinResampleRateHz = 1000;
inline constexpr std::uint32_t kMaxResampleRateHz = 768000;

struct DecodePlan {
  std::uint32_t stream_rate = 0;     // as FFmpeg read it from the stream's parameters
  std::uint32_t requested_rate = 0;  // the output rate; 0 keeps the stem's own
  ContainerTime priming;             // P: decoded frames to drop from the front
  std::optional<ContainerTime> length;  // N: decoded frames to keep at most, when stated
  // The most frames the file's bytes can hold; none: no limit known.
  std::optional<FrameCeiling> ceiling;
};

// Owned by one decode_stem call.
class DecodePipeline {
 public:
  DecodePipeline(const DecodePlan& plan, DecodeSink& sink);

  // True once the stated length has been decoded: nothing more need be read.
  bool reached_length() const noexcept;

  // One decoded buffer of interleaved stereo samples at `rate` (0 when the
  // decoder did not say). The first buffer's rate becomes the stem's rate
  // before anything is handed on; a later change fails with "decoder: {}".
  // Other failures: the set-up's ("resampler: {}", the sink's reservation)
  // and the hand-over's.
  Status push(std::span<const float> stereo, std::uint32_t rate);

  // After the last buffer: "decoded zero frames", "empty after
  // priming/padding trim", or the stem with the resampler flushed.
  Result<DecodedStem> finish();

 private:
  Status start(std::uint32_t rate);
  std::optional<std::uint64_t> reservation_frames() const;
  Status hand_on(std::span<const float> stereo);

  DecodePlan plan_;
  DecodeSink& sink_;
  bool started_ = false;
  std::uint32_t source_rate_;
  std::uint32_t output_rate_ = 0;
  std::uint64_t priming_frames_ = 0;
  std::optional<std::uint64_t> length_frames_;
  std::optional<StemResampler> resampler_;
  std::uint64_t decoded_ = 0;  // D: frames decoded so far
  std::uint64_t kept_ = 0;     // frames handed on
};

}  // namespace mirelon::core
