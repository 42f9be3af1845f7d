/*
 * Turns libFLAC's encoder and decoder codes into lowercase words for error texts: each overload
 * looks its code up in libFLAC's matching name table, indexed by the code's value, and one shared
 * helper strips the common prefix.
 */
#include "core/store/flac_handles.h"

#include <cctype>
#include <string_view>

namespace mirelon::core {
namespace {

// Strips `prefix` when present, lowercases, and turns each underscore into a space, so
// FLAC__STREAM_ENCODER_OK with prefix FLAC__STREAM_ENCODER_ gives "ok". A null name gives an empty
// text.
std::string words_after(const char* name, std::string_view prefix) {
  std::string_view code(name != nullptr ? name : "");
  if (code.starts_with(prefix)) code.remove_prefix(prefix.size());
  std::string text;
  text.reserve(code.size());
  for (const char c : code) {
    text += c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

}  // namespace

std::string flac_text(FLAC__StreamEncoderInitStatus status) {
  return words_after(FLAC__StreamEncoderInitStatusString[status], "FLAC__STREAM_ENCODER_INIT_STATUS_");
}

std::string flac_text(FLAC__StreamEncoderState state) {
  return words_after(FLAC__StreamEncoderStateString[state], "FLAC__STREAM_ENCODER_");
}

std::string flac_text(FLAC__StreamDecoderInitStatus status) {
  return words_after(FLAC__StreamDecoderInitStatusString[status], "FLAC__STREAM_DECODER_INIT_STATUS_");
}

std::string flac_text(FLAC__StreamDecoderState state) {
  return words_after(FLAC__StreamDecoderStateString[state], "FLAC__STREAM_DECODER_");
}

std::string flac_text(FLAC__StreamDecoderErrorStatus status) {
  return words_after(FLAC__StreamDecoderErrorStatusString[status], "FLAC__STREAM_DECODER_ERROR_STATUS_");
}

}  // namespace mirelon::core
