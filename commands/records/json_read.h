#pragma once
// Reading command arguments from a parsed JSON value, one type at a time.
//
//   core::Result<T> read_json<T>(const nlohmann::json& value)
//
// answers the value, or the reader's description of the first mismatch (see
// json_mismatch.h) that the dispatcher wraps into "invalid args ...". The
// types read: std::string, double, bool, std::uint8_t, std::uint16_t,
// std::uint64_t, std::vector<T> and std::optional<T> of any of them, the
// argument records of argument_records.h, and std::string_view (a view of a
// string value's text).
//
// Numbers, in terms of nlohmann's number kinds (the parser keeps non-negative
// integers as number_unsigned, negative ones as number_integer, anything with
// a decimal point or an exponent as number_float, and integers beyond 64 bits
// as number_float too):
//   - double accepts every kind; integers are converted to the nearest double.
//   - unsigned integers accept number_unsigned and number_integer within the
//     type's range. A negative or too large integer is an invalid value
//     ("invalid value: integer `-1`, expected u16"); a number_float is an
//     invalid type even when it is whole (1.0, 1e3), because what the page
//     wrote was not an integer.
//   - "-0" parses as the integer 0 and reads as 0 (it is not negative).
//   - nlohmann's parser refuses numbers beyond the double range (1e400), so a
//     parsed value never holds an infinity; a value built in code may, and a
//     double reads it as it is.
// null is a wrong type for every plain type; only std::optional reads it, as
// none. A missing key is the caller's business (the dispatcher's missing-key
// text, or a record's defaults).

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/records/json_mismatch.h"
#include "core/base/result.h"

namespace mirelon::commands {

// One specialisation per readable type, each with
//   static core::Result<T> read(const nlohmann::json& value);
template <class T>
struct JsonRead;

// Any thread; never blocks. Allocation failure while copying the value (a
// huge list of texts) answers an error rather than throwing.
template <class T>
core::Result<T> read_json(const nlohmann::json& value) {
  try {
    return JsonRead<T>::read(value);
  } catch (const std::bad_alloc&) {
    return core::fail("out of memory");
  }
}

template <>
struct JsonRead<std::string> {
  static core::Result<std::string> read(const nlohmann::json& value);
};
// A view of the value's own text, for a reader that only looks at it (a
// channel): no copy of a string however long. Valid while the value is.
template <>
struct JsonRead<std::string_view> {
  static core::Result<std::string_view> read(const nlohmann::json& value);
};
template <>
struct JsonRead<bool> {
  static core::Result<bool> read(const nlohmann::json& value);
};
template <>
struct JsonRead<double> {
  static core::Result<double> read(const nlohmann::json& value);
};
template <>
struct JsonRead<std::uint8_t> {
  static core::Result<std::uint8_t> read(const nlohmann::json& value);
};
template <>
struct JsonRead<std::uint16_t> {
  static core::Result<std::uint16_t> read(const nlohmann::json& value);
};
template <>
struct JsonRead<std::uint64_t> {
  static core::Result<std::uint64_t> read(const nlohmann::json& value);
};

// A JSON array whose elements are read in order; the first element that
// fails ends the reading with its own text.
template <class T>
struct JsonRead<std::vector<T>> {
  static core::Result<std::vector<T>> read(const nlohmann::json& value) {
    if (!value.is_array()) return core::fail(invalid_type(value, kExpectSequence));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
      auto item = JsonRead<T>::read(element);
      if (!item) return core::fail(std::move(item).error());
      out.push_back(std::move(item).value());
    }
    return out;
  }
};

// null reads as none; anything else is read as T.
template <class T>
struct JsonRead<std::optional<T>> {
  static core::Result<std::optional<T>> read(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<T>{};
    auto item = JsonRead<T>::read(value);
    if (!item) return core::fail(std::move(item).error());
    return std::optional<T>{std::move(item).value()};
  }
};

}  // namespace mirelon::commands
