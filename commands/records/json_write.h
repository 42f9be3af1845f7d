#pragma once
// Building blocks of the answer and event writers. Every value they produce
// dumps without error: texts are made valid UTF-8 and a number that is not
// finite becomes null, which JSON can carry.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelon::commands {

// A JSON string holding `text`, with ill-formed UTF-8 replaced by U+FFFD
// (device names and error messages come from outside).
nlohmann::ordered_json json_text(std::string_view text);

// A JSON number, or null when `value` is NaN or infinite.
nlohmann::ordered_json json_number_or_null(double value);

// The compact JSON text of a value (no whitespace). Throws only
// std::bad_alloc; a value built from the helpers above never holds invalid
// UTF-8, and any that does is written with U+FFFD rather than failing.
std::string dump_json_text(const nlohmann::ordered_json& value);

}  // namespace mirelon::commands
