#include "midi/midi_layer.h"

#include <fmt/format.h>

#include "core/base/text.h"

namespace mirelon::midi {

std::string midi_open_failure_line(std::string_view port, std::string_view error) {
  // A port's name comes from the device: escaped, it can never start a
  // line of its own.
  return fmt::format("[midi] could not open {}: {}", core::escape_for_log(port), core::escape_for_log(error));
}

}  // namespace mirelon::midi
