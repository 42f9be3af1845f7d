#include "shell/api/body.h"

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "core/base/text.h"

namespace mirelon::shell {

Bytes Body::take_raw_bytes() noexcept {
  Bytes* bytes = std::get_if<1>(&content_);
  return bytes != nullptr ? std::exchange(*bytes, Bytes{}) : Bytes{};
}

namespace {

// The parser's text ends with the token it stopped in, "; last read: '...'",
// whole however long (a string of many megabytes): that part is quoted as
// any outside value is, only in part.
std::string parse_error_text(std::string_view what) {
  constexpr std::string_view kLastRead = "; last read: '";
  const std::size_t at = what.find(kLastRead);
  if (at == std::string_view::npos) return std::string(what);
  const std::size_t token = at + kLastRead.size();
  return std::string(what.substr(0, token)) + core::quoted_part(what.substr(token));
}

}  // namespace

// It validates nothing else; the parser does that once the depth is known
// to be bounded.
bool json_nested_deeper_than(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

core::Result<nlohmann::json> parse_json_text(std::string_view text, std::size_t max_depth) {
  if (json_nested_deeper_than(text, max_depth)) {
    return core::fail("JSON nested deeper than " + std::to_string(max_depth) + " levels");
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const std::bad_alloc&) {
    return core::fail("std::bad_alloc");
  } catch (const std::exception& e) {
    return core::fail(parse_error_text(e.what()));
  }
}

core::Result<Body> parse_json_body(std::string_view text) {
  core::Result<nlohmann::json> value = parse_json_text(text);
  if (!value.ok()) return core::fail("invalid JSON body: " + std::move(value).error().text);
  return Body::json(std::move(value).value());
}

}  // namespace mirelon::shell
