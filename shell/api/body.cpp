#include "shell/api/body.h"

#include <exception>
#include <new>
#include <string>
#include <utility>

namespace mirelon::shell {

Bytes Body::take_raw_bytes() noexcept {
  Bytes* bytes = std::get_if<1>(&content_);
  return bytes != nullptr ? std::exchange(*bytes, Bytes{}) : Bytes{};
}

core::Result<Body> parse_json_body(std::string_view text) {
  try {
    return Body::json(nlohmann::json::parse(text));
  } catch (const std::bad_alloc&) {
    return core::fail("invalid JSON body: std::bad_alloc");
  } catch (const std::exception& e) {
    return core::fail(std::string("invalid JSON body: ") + e.what());
  }
}

}  // namespace mirelon::shell
