#pragma once
// The FLAC coder of store entries: libFLAC's stream encoder for 2 channels
// of 16 bits in fixed blocks of 4096 frames, reduced to bare frames. Its
// stream marker and metadata writes are dropped; every frame goes to a
// FlacFrameSink with its frame number, which is the block's index.
//
// libFLAC codes a block only once the first sample after it arrives (or at
// finish), so each frame reaches the sink one block late: the frame of
// block k comes out while block k + 1 goes in, and finish() delivers the
// last one.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/base/result.h"
#include "core/store/flac_handles.h"

namespace mirelon::core {

class FlacFrameSink {
 public:
  virtual ~FlacFrameSink() = default;
  // One coded frame, in block order: its bytes, its frames and its number.
  // A failure stops the encoder and comes back from the call that coded it.
  virtual Status take_frame(std::span<const std::uint8_t> bytes, std::uint32_t frames, std::uint64_t number) = 0;
};

// Owned by one entry writer; one thread at a time.
class FlacBlockEncoder {
 public:
  static constexpr std::uint64_t kMaxBlockSamples = 8192;

  FlacBlockEncoder(const FlacBlockEncoder&) = delete;
  FlacBlockEncoder& operator=(const FlacBlockEncoder&) = delete;
  // A stream not finished is dropped without delivering its last frame.
  ~FlacBlockEncoder();

  // Codes `samples` (interleaved 16-bit values, an even count from 2 to
  // 8192) as the next block; frames that come out go to the sink. Fails with
  // "flac: a block of {} samples", "flac encode: {}" or the sink's failure.
  Status encode_block(std::span<const std::int32_t> samples);

  // Codes the block still held back, delivers its frame and ends the stream.
  // Fails with "flac encode: {}" or the sink's failure.
  Status finish();

 private:
  friend Result<std::unique_ptr<FlacBlockEncoder>> configure_flac_encoder(std::uint32_t rate, FlacFrameSink& sink);

  explicit FlacBlockEncoder(FlacFrameSink& sink) : sink_(&sink) {}

  static FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder* encoder, const FLAC__byte buffer[],
                                                 size_t bytes, uint32_t samples, uint32_t current_frame,
                                                 void* client);
  Failure<Error> coding_failure() const;

  FlacEncoderHandle encoder_;
  FlacFrameSink* sink_;  // null once the stream is finished or dropped
  std::optional<Error> sink_error_;
};

// Any thread. An encoder for 2 channels, 16 bits, `rate` and blocks of 4096
// frames. Fails with "flac config: {}" (settings refused), "flac stream
// info: {}" (the stream could not be described) or "flac frame buffer: {}"
// (no memory for the encoder's buffers).
Result<std::unique_ptr<FlacBlockEncoder>> configure_flac_encoder(std::uint32_t rate, FlacFrameSink& sink);

}  // namespace mirelon::core
