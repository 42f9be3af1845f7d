/*
 * Builds the fixed-shape failure texts. describe_json_value names the kind of value found and, for
 * a scalar, its value. The four error builders splice that description and the expected text into
 * their sentences. Strings pass through quote_string and floats through describe_float, so each
 * message stays on one line.
 */
#include "commands/records/json_mismatch.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "core/base/text.h"

namespace mirelon::commands {
namespace {

// A string value between double quotes with quotes, backslashes and control
// bytes escaped, so the error text stays one readable line; a long value
// only in part (core::quoted_part).
std::string quote_string(std::string_view raw) {
  // The cut happens before escaping, so the escapes added below can make the text longer than the
  // cut itself.
  const std::string text = core::quoted_part(raw);
  std::string out;
  // The 2 is for the two quotes; any escapes grow the string beyond this.
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
          std::array<char, 12> escaped{};
          std::snprintf(escaped.data(), escaped.size(), "\\u{%x}", static_cast<unsigned>(byte));
          out += escaped.data();
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe_float(double value) {
  std::array<char, 64> buffer{};
  // to_chars with no format gives the shortest text that reads back to the same double. If it
  // fails, `end` is not used and the text is empty.
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), ec == std::errc{} ? end : buffer.data());
  // Only text made of digits and a minus sign gets ".0": 1.0 gives "1" and then "1.0", and -0.0
  // gives "-0.0". Text with an exponent or a point, such as "1e+20", is left unchanged.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  // Both integer kinds print as "integer", so json(3) built in code and a parsed 3 describe alike.
  switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float: return "floating point `" + describe_float(value.get<double>()) + "`";
    case Type::string: return "string " + quote_string(value.get_ref<const std::string&>());
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    // A discarded value leaves the switch and takes the final return below.
    case Type::discarded: break;
  }
  return "discarded value";
}

core::Error invalid_type(const nlohmann::json& found, std::string_view expected) {
  // For example, invalid_type(json("x"), kExpectU16) gives "invalid type: string \"x\", expected
  // u16".
  return {"invalid type: " + describe_json_value(found) + ", expected " + std::string(expected)};
}

core::Error invalid_value(const nlohmann::json& found, std::string_view expected) {
  return {"invalid value: " + describe_json_value(found) + ", expected " + std::string(expected)};
}

core::Error invalid_length(std::size_t length, std::string_view expected) {
  return {"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

core::Error missing_field(std::string_view key) {
  return {"missing field `" + std::string(key) + "`"};
}

}  // namespace mirelon::commands
