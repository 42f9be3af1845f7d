/*
 * Turns engine happenings into front-end events: emit_event sends one named JSON payload and
 * swallows anything thrown, and emit_engine_error prints a diagnostic line, builds the error
 * record and sends it through emit_event under native-audio:error.
 */
#include "engine/audio_engine/engine_events.h"

#include <exception>

#include <fmt/format.h>

#include "core/base/diagnostics.h"

namespace mirelon::engine {

void emit_event(shell::AppHandle& app, std::string_view name, const nlohmann::ordered_json& payload) {
  try {
    (void)app.emit(name, payload);
  } catch (const std::exception&) {
    // Out of memory on the way out: the event is lost, as a failed emit
    // would be.
  }
}

std::string_view engine_error_kind_name(commands::EngineErrorKind kind) noexcept {
  switch (kind) {
    case commands::EngineErrorKind::DeviceLost:
      return "DeviceLost";
    case commands::EngineErrorKind::StreamOpenFailed:
      return "StreamOpenFailed";
    case commands::EngineErrorKind::DecodeFailed:
      return "DecodeFailed";
    case commands::EngineErrorKind::FetchFailed:
      return "FetchFailed";
    case commands::EngineErrorKind::StorageFull:
      return "StorageFull";
  }
  // Reached only for a value outside the five named kinds, which is then named DeviceLost.
  return "DeviceLost";
}

void emit_engine_error(shell::AppHandle& app, commands::EngineErrorKind kind, std::string_view message,
                       std::optional<std::string> stem_id) {
  core::diagnostic(fmt::format("[native-audio] {}: {}", engine_error_kind_name(kind), message));
  // The message view is copied into an owned string, and the optional stem id moves in.
  const commands::EngineErrorEvent event{kind, std::string(message), std::move(stem_id)};
  emit_event(app, kErrorEvent, commands::write_json(event));
}

}  // namespace mirelon::engine
