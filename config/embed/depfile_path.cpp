#include "config/embed/depfile_path.h"

#include <fmt/format.h>

namespace mirelon::config::embed {
namespace {

// What Ninja's dependency-file reader takes as part of a name without any
// escape; CMake's rewrite adds the escape for a space itself.
bool passes(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view(" +,/_:.~(){}%=@[]!-").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<char> depfile_unsafe_byte(std::string_view path) {
  for (char c : path)
    if (!passes(c)) return c;
  // "a:" reads as the target of a rule, not as a name.
  if (path.ends_with(':')) return ':';
  return std::nullopt;
}

std::string depfile_escaped(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

std::string describe_byte(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  if (value >= 0x20 && value < 0x7f) return fmt::format("'{}'", byte);
  return fmt::format("byte 0x{:02x}", value);
}

}  // namespace mirelon::config::embed
