#pragma once
// The most frames a stem file of a given size can hold: the check on the
// length its header states before that length sizes a reservation. A header
// is input from the file; a damaged or forged one may state billions of
// frames for a few seconds of audio.

#include <cstdint>

#include "core/decode/container_time.h"

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace mirelon::core {

struct FrameCeiling {
  // In the stream's own rate, like the lengths its container states, so that
  // it follows a decoder that changes the rate (HE-AAC).
  ContainerTime frames;
  // Every frame takes the same bytes (PCM, ADPCM): the bytes hold this many
  // frames at most and nothing beyond. Otherwise a generous estimate for the
  // codec: a stated length above it is no length at all.
  bool exact = false;
};

// `file_bytes` is the size of the whole file; `parameters` those of the
// track that is decoded, at a sample rate above 0.
FrameCeiling frame_ceiling(const AVCodecParameters& parameters, std::uint64_t file_bytes);

// The most frames per byte of file that stems of a compressed codec hold,
// for codecs other than PCM and ADPCM.
std::uint64_t compressed_frames_per_byte(AVCodecID codec) noexcept;

}  // namespace mirelon::core
