#pragma once
// The engine's events to the front end, and its reports of asynchronous
// failures ("native-audio:error").

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/records/answer_records.h"
#include "shell/api/app_handle.h"

namespace mirelon::engine {

inline constexpr std::string_view kErrorEvent = "native-audio:error";
inline constexpr std::string_view kPositionEvent = "native-audio:position";
inline constexpr std::string_view kLoadProgressEvent = "native-audio:load-progress";

// Any thread; never blocks. Emits one event with a payload of the command
// records' writers; a failure to emit is ignored (the engine only reports).
// Every engine event goes through here.
void emit_event(shell::AppHandle& app, std::string_view name, const nlohmann::ordered_json& payload);

// Any thread; never blocks. "DeviceLost", "StreamOpenFailed", "DecodeFailed",
// "FetchFailed" or "StorageFull": the kind as the diagnostics name it.
std::string_view engine_error_kind_name(commands::EngineErrorKind kind) noexcept;

// Any thread, never with the engine lock held; never blocks. Prints
// "[native-audio] {kind name}: {message}" and emits "native-audio:error"
// with {kind, message, stemId}; stemId is left out without a stem id.
void emit_engine_error(shell::AppHandle& app, commands::EngineErrorKind kind, std::string_view message,
                       std::optional<std::string> stem_id = std::nullopt);

}  // namespace mirelon::engine
