#include "commands/records/json_read.h"

#include <limits>

namespace mirelon::commands {
namespace {

// Integers of any unsigned width: in range, or an invalid value naming the
// integer as written; a float, even a whole one, is an invalid type.
template <class U>
core::Result<U> read_unsigned(const nlohmann::json& value, std::string_view expected) {
  using Type = nlohmann::json::value_t;
  constexpr std::uint64_t kMax = std::numeric_limits<U>::max();
  switch (value.type()) {
    case Type::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number > kMax) return core::fail(invalid_value(value, expected));
      return static_cast<U>(number);
    }
    case Type::number_integer: {
      // The parser only makes this kind for a leading minus sign; a value
      // built in code (json(5)) makes it for non-negative integers too.
      const auto number = value.get<std::int64_t>();
      if (number < 0 || static_cast<std::uint64_t>(number) > kMax) {
        return core::fail(invalid_value(value, expected));
      }
      return static_cast<U>(number);
    }
    default: return core::fail(invalid_type(value, expected));
  }
}

}  // namespace

core::Result<std::string> JsonRead<std::string>::read(const nlohmann::json& value) {
  if (!value.is_string()) return core::fail(invalid_type(value, kExpectText));
  return value.get_ref<const std::string&>();
}

core::Result<std::string_view> JsonRead<std::string_view>::read(const nlohmann::json& value) {
  if (!value.is_string()) return core::fail(invalid_type(value, kExpectText));
  return std::string_view(value.get_ref<const std::string&>());
}

core::Result<bool> JsonRead<bool>::read(const nlohmann::json& value) {
  if (!value.is_boolean()) return core::fail(invalid_type(value, kExpectBoolean));
  return value.get<bool>();
}

core::Result<double> JsonRead<double>::read(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::number_float: return value.get<double>();
    case Type::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
    case Type::number_integer: return static_cast<double>(value.get<std::int64_t>());
    default: return core::fail(invalid_type(value, kExpectF64));
  }
}

core::Result<std::uint8_t> JsonRead<std::uint8_t>::read(const nlohmann::json& value) {
  return read_unsigned<std::uint8_t>(value, kExpectU8);
}

core::Result<std::uint16_t> JsonRead<std::uint16_t>::read(const nlohmann::json& value) {
  return read_unsigned<std::uint16_t>(value, kExpectU16);
}

core::Result<std::uint64_t> JsonRead<std::uint64_t>::read(const nlohmann::json& value) {
  return read_unsigned<std::uint64_t>(value, kExpectU64);
}

}  // namespace mirelon::commands
