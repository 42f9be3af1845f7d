/*
 * Joins an error and its causes with ": ", leaving out each cause that is empty or already
 * contained in the level above.
 */
#include "core/fetch/error_text.h"

namespace mirelon::core {

std::string error_text_with_causes(std::string_view text, std::span<const std::string_view> causes) {
  std::string out(text);
  std::string_view above = text;
  for (const std::string_view cause : causes) {
    if (!cause.empty() && above.find(cause) == std::string_view::npos) {
      out += ": ";
      out += cause;
    }
    // Set even for a cause left out.
    above = cause;
  }
  return out;
}

}  // namespace mirelon::core
