#include "engine/audio_engine/error_report.h"

#include <fmt/format.h>

#include "core/base/diagnostics.h"

namespace mirelon::engine {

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
  return "DeviceLost";
}

void emit_engine_error(EngineEvents& events, EngineErrorKind kind, std::string_view message,
                       std::optional<std::string> stem_id) {
  core::diagnostic(fmt::format("[native-audio] {}: {}", engine_error_kind_name(kind), message));
  events.error(EngineErrorEvent{kind, std::string(message), std::move(stem_id)});
}

}  // namespace mirelon::engine
