#pragma once
// The body of one command call, exactly as the page sent it: either a parsed
// JSON value (normally an object keyed by argument names) or raw bytes. The
// kind is kept apart from the content, so an empty raw body is never taken
// for a JSON body.

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace mirelon::shell {

using Bytes = std::vector<std::uint8_t>;

class Body {
 public:
  // A call without arguments: the empty JSON object.
  Body() : content_(std::in_place_index<0>, nlohmann::json::object()) {}

  static Body json(nlohmann::json value) { return Body(std::in_place_index<0>, std::move(value)); }
  static Body raw(Bytes bytes) { return Body(std::in_place_index<1>, std::move(bytes)); }

  bool is_raw() const noexcept { return content_.index() == 1; }
  // The JSON value, or null when the body is raw bytes.
  const nlohmann::json* json_value() const noexcept { return std::get_if<0>(&content_); }
  // The raw bytes, or null when the body is JSON.
  const Bytes* raw_bytes() const noexcept { return std::get_if<1>(&content_); }
  // Moves the raw bytes out (empty for a JSON body); the body keeps its kind.
  Bytes take_raw_bytes() noexcept;

 private:
  template <std::size_t I, class T>
  Body(std::in_place_index_t<I> index, T&& value) : content_(index, std::forward<T>(value)) {}

  std::variant<nlohmann::json, Bytes> content_;
};

// Any thread; never blocks. Parses a JSON body as the page sent it as text.
// Text that is not JSON fails with "invalid JSON body: " and the parser's
// description; the shell answers the call with it and calls no handler.
core::Result<Body> parse_json_body(std::string_view text);

}  // namespace mirelon::shell
