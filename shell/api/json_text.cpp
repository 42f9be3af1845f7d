#include "shell/api/json_text.h"

#include <exception>
#include <new>

namespace mirelon::shell {

core::Result<std::string> write_json(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const std::bad_alloc&) {
    return core::fail("std::bad_alloc");
  } catch (const std::exception& e) {
    return core::fail(std::string(e.what()));
  }
}

}  // namespace mirelon::shell
