#include "midi/midi_layer.h"

#include <fmt/format.h>

namespace mirelon::midi {

std::string midi_open_failure_line(std::string_view port, std::string_view error) {
  return fmt::format("[midi] could not open {}: {}", port, error);
}

}  // namespace mirelon::midi
