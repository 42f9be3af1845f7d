#pragma once
// Turns the compressed file of one stem into interleaved stereo 32-bit float
// frames at the output rate, pushed into a DecodeSink.
//
// Containers: WAV, Ogg, FLAC, ADTS, MP4/M4A, Matroska/WebM; codecs: PCM,
// ADPCM, FLAC, Vorbis and AAC. The encoder's priming (from the MP4 edit list)
// is cut from the front and the frames past the length the container states
// from the back; channels fold to stereo (mono to both sides, else the first
// two); a stem not at the output rate goes through StemResampler.

#include <cstdint>
#include <span>

#include "core/base/cancel_token.h"
#include "core/decode/decode_sink.h"
#include "core/decode/decoded_stem.h"

namespace mirelon::core {

// A preparation worker; blocks for the whole decode (no lock is held).
// `bytes` is the whole compressed file; `output_rate` 0 keeps the stem's own
// rate. `cancel` is read before every packet. Answers the stem, or fails as
// Cancelled, or with a text: "probe: {}", "no audio track", "no audio codec
// params", "no sample rate", "decoder: {}", "resampler: {}", "packet: {}",
// "decoded zero frames", "empty after priming/padding trim", the resampler's
// "resample: {}" and "resample input: {}", or the sink's own text. Its code
// is OutOfMemory when an allocation failed on the way (FFmpeg's ENOMEM, the
// resampler, the sink; the file may be sound), the sink's own code when it
// gave one, and DecodeFailed for the rest. A packet that fails to decode is
// skipped with the diagnostic "[native-audio] decode packet error
// (skipping): {}"; a decoder out of memory ends the decode instead.
DecodeOutcome decode_stem(std::span<const std::uint8_t> bytes, std::uint32_t output_rate,
                          const CancelToken& cancel, DecodeSink& sink);

}  // namespace mirelon::core
