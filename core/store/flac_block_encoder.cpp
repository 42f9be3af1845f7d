#include "core/store/flac_block_encoder.h"

#include <new>

#include <fmt/format.h>

#include "core/store/pcm_entry_format.h"

namespace mirelon::core {
namespace {

// libFLAC's default balance of size and speed.
constexpr std::uint32_t kCompressionLevel = 5;

}  // namespace

FlacBlockEncoder::~FlacBlockEncoder() {
  // Deleting a live encoder finishes it, which may code the held block:
  // nothing may reach a sink that is going away.
  sink_ = nullptr;
  encoder_.reset();
}

Failure<Error> FlacBlockEncoder::coding_failure() const {
  if (sink_error_) return fail(*sink_error_);
  return fail(fmt::format("flac encode: {}", flac_text(FLAC__stream_encoder_get_state(encoder_.get()))));
}

Status FlacBlockEncoder::encode_block(std::span<const std::int32_t> samples) {
  const std::size_t count = samples.size();
  if (count < 2 || count > kMaxBlockSamples || count % 2 != 0) {
    return fail(fmt::format("flac: a block of {} samples", count));
  }
  if (sink_ == nullptr) return fail("flac encode: the stream is finished");
  if (!FLAC__stream_encoder_process_interleaved(encoder_.get(), samples.data(),
                                                static_cast<std::uint32_t>(count / kPcmChannels))) {
    return coding_failure();
  }
  return {};
}

Status FlacBlockEncoder::finish() {
  if (sink_ == nullptr) return fail("flac encode: the stream is finished");
  const bool finished = FLAC__stream_encoder_finish(encoder_.get());
  // finish() leaves the encoder uninitialised; its state says nothing now.
  if (sink_error_) return fail(*sink_error_);
  sink_ = nullptr;
  if (!finished) return fail("flac encode: the stream could not be finished");
  return {};
}

FLAC__StreamEncoderWriteStatus FlacBlockEncoder::on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                          size_t bytes, uint32_t samples, uint32_t current_frame,
                                                          void* client) {
  auto& self = *static_cast<FlacBlockEncoder*>(client);
  // The stream marker and the metadata blocks carry no samples: an entry
  // holds bare frames only.
  if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  if (self.sink_ == nullptr) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  Status taken = self.sink_->take_frame({buffer, bytes}, samples, current_frame);
  if (taken) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  self.sink_error_ = std::move(taken).error();
  return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

Result<std::unique_ptr<FlacBlockEncoder>> configure_flac_encoder(std::uint32_t rate, FlacFrameSink& sink) {
  std::unique_ptr<FlacBlockEncoder> coder;
  try {
    coder.reset(new FlacBlockEncoder(sink));
  } catch (const std::bad_alloc&) {
    return fail(ErrorCode::OutOfMemory, "flac frame buffer: out of memory");
  }
  coder->encoder_.reset(FLAC__stream_encoder_new());
  FLAC__StreamEncoder* encoder = coder->encoder_.get();
  if (encoder == nullptr) return fail(ErrorCode::OutOfMemory, "flac frame buffer: out of memory");

  // Any rate an entry may carry (up to 655350 Hz) is allowed, also those
  // outside the streamable subset: the reader's STREAMINFO names the rate.
  const bool set = FLAC__stream_encoder_set_streamable_subset(encoder, false) &&
                   FLAC__stream_encoder_set_channels(encoder, kPcmChannels) &&
                   FLAC__stream_encoder_set_bits_per_sample(encoder, kPcmBitsPerSample) &&
                   FLAC__stream_encoder_set_sample_rate(encoder, rate) &&
                   FLAC__stream_encoder_set_compression_level(encoder, kCompressionLevel) &&
                   FLAC__stream_encoder_set_blocksize(encoder, kPcmBlockFrames);
  if (!set) return fail(fmt::format("flac config: {}", flac_text(FLAC__stream_encoder_get_state(encoder))));

  const FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
      encoder, &FlacBlockEncoder::on_write, nullptr, nullptr, nullptr, coder.get());
  if (status == FLAC__STREAM_ENCODER_INIT_STATUS_OK) return coder;
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) {
    return fail(fmt::format("flac config: {}", flac_text(status)));
  }
  const FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(encoder);
  if (state == FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR) {
    return fail(fmt::format("flac frame buffer: {}", flac_text(state)));
  }
  return fail(fmt::format("flac stream info: {}", flac_text(state)));
}

}  // namespace mirelon::core
