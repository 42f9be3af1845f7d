/*
 * Maps core error codes onto the engine's error kinds and reports a failure: emit_engine_error
 * classifies the code, prints the kind's name with the error text, and passes the kind, text and
 * stem id to the events sink.
 */
#include "engine/audio_engine/error_report.h"

#include <fmt/format.h>

#include "core/base/diagnostics.h"

namespace mirelon::engine {

EngineErrorKind engine_error_kind(core::ErrorCode code) noexcept {
  switch (code) {
    case core::ErrorCode::DeviceLost:
      return EngineErrorKind::DeviceLost;
    case core::ErrorCode::StreamOpenFailed:
      return EngineErrorKind::StreamOpenFailed;
    case core::ErrorCode::FetchFailed:
      return EngineErrorKind::FetchFailed;
    case core::ErrorCode::StorageFull:
      return EngineErrorKind::StorageFull;
    case core::ErrorCode::Failed:
    case core::ErrorCode::Cancelled:
    case core::ErrorCode::DecodeFailed:
    case core::ErrorCode::OutOfMemory:
    case core::ErrorCode::ChannelClosed:
      break;
  }
  // Also reached for a code value outside the listed enumerators, which is classed as DecodeFailed
  // too.
  return EngineErrorKind::DecodeFailed;
}

std::string_view engine_error_kind_name(EngineErrorKind kind) noexcept {
  switch (kind) {
    case EngineErrorKind::DeviceLost:
      return "DeviceLost";
    case EngineErrorKind::StreamOpenFailed:
      return "StreamOpenFailed";
    case EngineErrorKind::DecodeFailed:
      return "DecodeFailed";
    case EngineErrorKind::FetchFailed:
      return "FetchFailed";
    case EngineErrorKind::StorageFull:
      return "StorageFull";
  }
  // A value outside the five kinds is named DeviceLost.
  return "DeviceLost";
}

void emit_engine_error(EngineEvents& events, const core::Error& error) {
  // The diagnostic line and the event share this one classification, so the printed name matches
  // the reported kind.
  const EngineErrorKind kind = engine_error_kind(error.code);
  core::diagnostic(fmt::format("[native-audio] {}: {}", engine_error_kind_name(kind), error.text));
  events.error(EngineErrorEvent{kind, error.text, error.stem_id});
}

}  // namespace mirelon::engine
