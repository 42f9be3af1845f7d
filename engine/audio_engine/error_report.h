#pragma once
// The engine's reports of asynchronous failures ("native-audio:error"), each
// with its diagnostic line. A failure is reported as the kind of event its
// code stands for.

#include <string_view>

#include "core/base/result.h"
#include "engine/records/engine_reports.h"

namespace mirelon::engine {

// Any thread; never blocks. DeviceLost, StreamOpenFailed, FetchFailed and
// StorageFull as themselves; everything else, a stem that ran out of memory
// on the way included, as DecodeFailed.
EngineErrorKind engine_error_kind(core::ErrorCode code) noexcept;

// Any thread; never blocks. "DeviceLost", "StreamOpenFailed", "DecodeFailed",
// "FetchFailed" or "StorageFull": the kind as the diagnostics name it.
std::string_view engine_error_kind_name(EngineErrorKind kind) noexcept;

// Any thread, never with the engine lock held; never blocks. Prints
// "[native-audio] {kind name}: {text}" and reports {kind, text, stem id} to
// `events`, the kind being engine_error_kind(error.code).
void emit_engine_error(EngineEvents& events, const core::Error& error);

}  // namespace mirelon::engine
