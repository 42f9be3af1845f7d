#pragma once
// The reader's wording of a JSON value that did not convert. These texts fill
// the last place of "invalid args `{key}` for command `{name}`: {}", the
// front end shows them and its tests compare them, so their shapes are fixed:
//   invalid type: {found}, expected {expected}
//   invalid value: {found}, expected {expected}     (an integer out of range)
//   invalid length {length}, expected {expected}
//   missing field `{key}`

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace mirelon::commands {

// What a conversion expected, in the reader's words.
inline constexpr std::string_view kExpectText = "a string";
inline constexpr std::string_view kExpectBoolean = "a boolean";
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectU8 = "u8";
inline constexpr std::string_view kExpectU16 = "u16";
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectPair = "an array of length 2";
// An array form with more elements than the record has fields.
inline constexpr std::string_view kExpectFewerElements = "fewer elements in array";

// The value found, as the first place of the invalid-type and invalid-value
// texts shows it: "null", "boolean `true`", "integer `-3`", "floating point
// `1.0`", "string \"abc\"", "sequence", "map". A string shows at most its
// first 200 characters, then "…" (core::quoted_part).
std::string describe_json_value(const nlohmann::json& value);

// A float as "floating point `{}`" shows it: the shortest text that reads
// back to the same double, always with a decimal point or an exponent, so
// 1.0 never looks like the integer 1.
std::string describe_float(double value);

core::Error invalid_type(const nlohmann::json& found, std::string_view expected);
core::Error invalid_value(const nlohmann::json& found, std::string_view expected);
core::Error invalid_length(std::size_t length, std::string_view expected);
core::Error missing_field(std::string_view key);

}  // namespace mirelon::commands
