#pragma once
// The command runner's output lines, one JSON object each:
//
//   {"id":1,"ok":{"durationSec":4.0,"extras":[]}}      a JSON answer, as the page gets it
//   {"id":1,"error":"command native_seek missing required key seconds"}
//   {"id":2,"bytes":"AAEC...","length":1234}            raw bytes (native_get_mipmap), base64
//   {"event":"native-audio:position","payload":{"positionSec":0.5,"playing":true,"jumps":0}}
//   {"channel":3,"message":{...}}
//   {"id":7,"line":12,"error":"..."}                    a line that was no request
//
// Answers and event payloads are the shell's own JSON text, key order kept.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/api/answer.h"
#include "shell/headless/recording.h"

namespace mirelon::tools {

std::string answer_line(const nlohmann::json& id, const shell::Answer& answer);
std::string event_line(const shell::headless::RecordedEvent& event);
std::string message_line(const shell::headless::RecordedMessage& message);
// A request line the runner could not read (line numbers count from 1).
std::string rejection_line(const nlohmann::json& id, std::size_t line_number, std::string_view text);

// Standard base64 with padding.
std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace mirelon::tools
