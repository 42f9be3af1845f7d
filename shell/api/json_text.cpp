/*
 * Writes JSON values as compact text and turns the writer's exceptions into failures: bad_alloc
 * with a fixed text, any other exception with its what() text.
 */
#include "shell/api/json_text.h"

#include <exception>
#include <new>

namespace mirelon::shell {

namespace {

template <class Json>
core::Result<std::string> dump(const Json& value) {
  try {
    return value.dump();
  } catch (const std::bad_alloc&) {
    return core::fail("std::bad_alloc");
  } catch (const std::exception& e) {
    return core::fail(std::string(e.what()));
  }
}

}  // namespace

core::Result<std::string> write_json(const nlohmann::json& value) { return dump(value); }
core::Result<std::string> write_json(const nlohmann::ordered_json& value) { return dump(value); }

}  // namespace mirelon::shell
