/*
 * Writes the float as its shortest decimal text, then reads that text back as a double.
 */
#include "core/base/float_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace mirelon::core {

double float_as_json_number(float value) noexcept {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double result = static_cast<double>(value);
  // If to_chars fails, the plainly widened value remains.
  if (written.ec == std::errc{}) std::from_chars(text, written.ptr, result);
  return result;
}

}  // namespace mirelon::core
