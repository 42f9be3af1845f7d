/*
 * Makes JSON values that always dump: texts are made valid UTF-8, and non-finite numbers become
 * null.
 */
#include "commands/records/json_write.h"

#include <cmath>

#include "core/base/utf8.h"

namespace mirelon::commands {

nlohmann::ordered_json json_text(std::string_view text) { return core::to_valid_utf8(text); }

nlohmann::ordered_json json_number_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

std::string dump_json_text(const nlohmann::ordered_json& value) {
  // An indent of -1 gives compact output, and false keeps non-ASCII as UTF-8.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace mirelon::commands
