/*
 * The int form wraps the errno value in the generic category. The error_code form appends " (os
 * error N)" only for generic or system codes.
 */
#include "core/base/os_error.h"

namespace mirelon::core {

std::string os_error_text(int code) { return os_error_text(std::error_code(code, std::generic_category())); }

std::string os_error_text(const std::error_code& code) {
  std::string text = code.message();
  // Values of other categories are not errno numbers, so they get the message alone.
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    text += " (os error ";
    text += std::to_string(code.value());
    text += ')';
  }
  return text;
}

}  // namespace mirelon::core
