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

// The deepest nesting of arrays and objects a JSON text from outside may
// have. Deeper values would cost a recursion per level wherever they are
// copied or compared; no command takes anything close.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Any thread; never blocks. Parses JSON text from outside, refusing text
// nested deeper than `max_depth` before it is parsed, with "JSON nested
// deeper than {max_depth} levels"; other text that is not JSON fails with
// the parser's description, the token it stopped in as core::quoted_part
// cuts it.
core::Result<nlohmann::json> parse_json_text(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Any thread; never blocks. Whether arrays and objects in `text` nest deeper
// than `max_depth`, by one pass over its brackets outside strings.
bool json_nested_deeper_than(std::string_view text, std::size_t max_depth);

// Any thread; never blocks. Parses a JSON body as the page sent it as text.
// Text that is not JSON, or nested deeper than kMaxJsonDepth, fails with
// "invalid JSON body: " and the description; the shell answers the call
// with it and calls no handler.
core::Result<Body> parse_json_body(std::string_view text);

}  // namespace mirelon::shell
