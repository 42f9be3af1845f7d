#pragma once
// Reading one argument of a command call, by the type the command's body
// takes it as:
//
//   core::Result<T> read_arg<T>(request, command, key)
//
// Keyed arguments come from the JSON body by their camelCase key:
//   1. a raw body fails: "command {command} expected a value for key {key}
//      but the IPC call used a bytes payload" (optional kinds too);
//   2. a key that is absent (any body that is not an object has none) gives
//      none for an optional kind and otherwise fails: "command {command}
//      missing required key {key}";
//   3. the value converts with the records' read_json<T>; a refusal fails:
//      "invalid args `{key}` for command `{command}`: {the reader's words}".
// A channel is a string "__CHANNEL__:{id}"; a string that names no channel
// fails with the channel's own text, a value that is no string at all as in
// step 3. The raw-byte arguments (raw_arguments.h) read headers and the raw
// body instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatch/raw_arguments.h"
#include "commands/records/argument_records.h"
#include "commands/records/json_read.h"
#include "core/base/result.h"
#include "shell/api/channel.h"
#include "shell/api/invoke_request.h"

namespace mirelon::commands {

// What an argument is, as the command table lists it.
enum class ArgKind : std::uint8_t {
  Text,
  OptionalText,
  Boolean,
  Number,
  OptionalNumber,
  U16,
  U64,
  TextList,
  StemLoadConfigList,
  VariantStemList,
  OptionalClickConfig,
  OptionalCueChannelConfig,
  Channel,
  PercentDecodedHeader,
  PercentDecodedU32Header,
  U64Header,
  RawBody,
};

// "text", "optional number", "channel", "header (percent-decoded)", ...
std::string_view arg_kind_text(ArgKind kind) noexcept;

// Whether the argument comes from the JSON body by its key.
constexpr bool is_keyed(ArgKind kind) noexcept {
  return kind != ArgKind::PercentDecodedHeader && kind != ArgKind::PercentDecodedU32Header &&
         kind != ArgKind::U64Header && kind != ArgKind::RawBody;
}

// The failure texts of argument reading.
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view description);
std::string missing_header_text(std::string_view header);
inline constexpr std::string_view kExpectedRawBodyText = "expected raw byte body";

// The value of `key` in a JSON body; null when absent or when the body is
// no object.
const nlohmann::json* find_key(const nlohmann::json& body, std::string_view key);

// One specialisation per argument type, each with its kind and
//   static core::Result<T> read(shell::InvokeRequest&, std::string_view command, std::string_view key);
template <class T>
struct ArgReader;

template <class T>
core::Result<T> read_arg(shell::InvokeRequest& request, std::string_view command, std::string_view key) {
  return ArgReader<T>::read(request, command, key);
}

namespace detail {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T, ArgKind Kind>
struct JsonArgReader {
  static constexpr ArgKind kKind = Kind;

  static core::Result<T> read(const shell::InvokeRequest& request, std::string_view command,
                              std::string_view key) {
    const nlohmann::json* body = request.body.json_value();
    if (body == nullptr) return core::fail(bytes_payload_text(command, key));
    const nlohmann::json* value = find_key(*body, key);
    if (value == nullptr) {
      if constexpr (kIsOptional<T>) {
        return T{};
      } else {
        return core::fail(missing_key_text(command, key));
      }
    }
    core::Result<T> read = read_json<T>(*value);
    if (!read) return core::fail(invalid_args_text(key, command, read.error().text));
    return read;
  }
};

}  // namespace detail

template <>
struct ArgReader<std::string> : detail::JsonArgReader<std::string, ArgKind::Text> {};
template <>
struct ArgReader<std::optional<std::string>>
    : detail::JsonArgReader<std::optional<std::string>, ArgKind::OptionalText> {};
template <>
struct ArgReader<bool> : detail::JsonArgReader<bool, ArgKind::Boolean> {};
template <>
struct ArgReader<double> : detail::JsonArgReader<double, ArgKind::Number> {};
template <>
struct ArgReader<std::optional<double>>
    : detail::JsonArgReader<std::optional<double>, ArgKind::OptionalNumber> {};
template <>
struct ArgReader<std::uint16_t> : detail::JsonArgReader<std::uint16_t, ArgKind::U16> {};
template <>
struct ArgReader<std::uint64_t> : detail::JsonArgReader<std::uint64_t, ArgKind::U64> {};
template <>
struct ArgReader<std::vector<std::string>>
    : detail::JsonArgReader<std::vector<std::string>, ArgKind::TextList> {};
template <>
struct ArgReader<std::vector<StemLoadConfig>>
    : detail::JsonArgReader<std::vector<StemLoadConfig>, ArgKind::StemLoadConfigList> {};
template <>
struct ArgReader<std::vector<VariantStem>>
    : detail::JsonArgReader<std::vector<VariantStem>, ArgKind::VariantStemList> {};
template <>
struct ArgReader<std::optional<ClickConfig>>
    : detail::JsonArgReader<std::optional<ClickConfig>, ArgKind::OptionalClickConfig> {};
template <>
struct ArgReader<std::optional<CueChannelConfig>>
    : detail::JsonArgReader<std::optional<CueChannelConfig>, ArgKind::OptionalCueChannelConfig> {};

template <>
struct ArgReader<shell::IpcChannel> {
  static constexpr ArgKind kKind = ArgKind::Channel;
  static core::Result<shell::IpcChannel> read(const shell::InvokeRequest& request,
                                              std::string_view command, std::string_view key);
};

template <>
struct ArgReader<PercentDecodedHeader> {
  static constexpr ArgKind kKind = ArgKind::PercentDecodedHeader;
  static core::Result<PercentDecodedHeader> read(const shell::InvokeRequest& request,
                                                 std::string_view command, std::string_view header);
};

template <>
struct ArgReader<PercentDecodedU32> {
  static constexpr ArgKind kKind = ArgKind::PercentDecodedU32Header;
  static core::Result<PercentDecodedU32> read(const shell::InvokeRequest& request,
                                              std::string_view command, std::string_view header);
};

template <>
struct ArgReader<U64Header> {
  static constexpr ArgKind kKind = ArgKind::U64Header;
  static core::Result<U64Header> read(const shell::InvokeRequest& request, std::string_view command,
                                      std::string_view header);
};

// Moves the bytes out of the request: the body is read last, once every
// header has passed.
template <>
struct ArgReader<RawBody> {
  static constexpr ArgKind kKind = ArgKind::RawBody;
  static core::Result<RawBody> read(shell::InvokeRequest& request, std::string_view command,
                                    std::string_view key);
};

}  // namespace mirelon::commands
