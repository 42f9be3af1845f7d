#pragma once
// Every libFLAC handle that the program holds, each in a std::unique_ptr
// with its deleter, and the one helper that turns libFLAC's codes into text.
// Declared here once for the whole project.

#include <memory>
#include <string>

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

namespace mirelon::core {

struct FlacEncoderDeleter {
  void operator()(FLAC__StreamEncoder* encoder) const noexcept { FLAC__stream_encoder_delete(encoder); }
};
struct FlacDecoderDeleter {
  void operator()(FLAC__StreamDecoder* decoder) const noexcept { FLAC__stream_decoder_delete(decoder); }
};

using FlacEncoderHandle = std::unique_ptr<FLAC__StreamEncoder, FlacEncoderDeleter>;
using FlacDecoderHandle = std::unique_ptr<FLAC__StreamDecoder, FlacDecoderDeleter>;

// libFLAC names its codes like FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE;
// these give the meaningful tail in words ("invalid sample rate").
std::string flac_text(FLAC__StreamEncoderInitStatus status);
std::string flac_text(FLAC__StreamEncoderState state);
std::string flac_text(FLAC__StreamDecoderInitStatus status);
std::string flac_text(FLAC__StreamDecoderState state);
std::string flac_text(FLAC__StreamDecoderErrorStatus status);

}  // namespace mirelon::core
