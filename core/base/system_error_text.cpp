#include "core/base/system_error_text.h"

#include <cstring>

namespace mirelon::core {

std::string system_error_text(int code) {
  // The GNU strerror_r answers a pointer to the message, which may or may
  // not be the buffer.
  char buffer[256];
  const char* message = ::strerror_r(code, buffer, sizeof buffer);
  std::string text(message);
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

std::string system_error_text(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return system_error_text(code.value());
  }
  return code.message();
}

}  // namespace mirelon::core
