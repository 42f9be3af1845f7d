#pragma once
// The engine's reports of asynchronous failures ("native-audio:error"), each
// with its diagnostic line.

#include <optional>
#include <string>
#include <string_view>

#include "engine/records/engine_reports.h"

namespace mirelon::engine {

// Any thread; never blocks. "DeviceLost", "StreamOpenFailed", "DecodeFailed",
// "FetchFailed" or "StorageFull": the kind as the diagnostics name it.
std::string_view engine_error_kind_name(EngineErrorKind kind) noexcept;

// Any thread, never with the engine lock held; never blocks. Prints
// "[native-audio] {kind name}: {message}" and reports {kind, message,
// stem_id} to `events`.
void emit_engine_error(EngineEvents& events, EngineErrorKind kind, std::string_view message,
                       std::optional<std::string> stem_id = std::nullopt);

}  // namespace mirelon::engine
