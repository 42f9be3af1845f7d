#pragma once
// The decoder of a stem's audio track: only the codecs a stem may carry,
// FFmpeg's send/receive API on one thread, and every decoded frame handed
// over, the encoder's priming included (decode_stem trims it itself).

#include <cstdint>
#include <string>

#include "core/base/result.h"
#include "core/decode/ffmpeg_handles.h"

namespace mirelon::core {

// FFmpeg's names of the decoders a stem may use, comma-separated: AAC, FLAC,
// Vorbis and every PCM and ADPCM decoder of the linked FFmpeg.
const std::string& stem_decoder_whitelist();

class StemDecoder {
 public:
  // Fails with "decoder: {}" when the codec has no decoder on the list or
  // the decoder cannot be opened.
  static Result<StemDecoder> open(const AVStream& track);

  // avcodec_send_packet; a null packet starts draining.
  int send(const AVPacket* packet) noexcept;
  // avcodec_receive_frame: 0, AVERROR(EAGAIN) when it needs more input,
  // AVERROR_EOF once drained, or a decode error.
  int receive(AVFrame& frame) noexcept;
  // The rate the decoder reports now (for frames that carry none).
  std::uint32_t sample_rate() const noexcept;

 private:
  explicit StemDecoder(CodecContextPtr context) : context_(std::move(context)) {}

  CodecContextPtr context_;
};

}  // namespace mirelon::core
