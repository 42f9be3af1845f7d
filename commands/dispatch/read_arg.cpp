/*
 * Holds the non-template parts of argument reading: the failure texts, the JSON key lookup, and
 * the readers for channels, headers and the raw body. The keyed readers in the header call
 * find_key and these text builders. The header readers look a name up in request.headers and
 * report every failure, whether the header is absent or malformed, with one shared missing-header
 * text. Only the raw-body reader takes a mutable request, because it moves the bytes out.
 */
#include "commands/dispatch/read_arg.h"

#include <utility>

#include "commands/dispatch/header_number.h"
#include "core/cache/percent_decode.h"

namespace mirelon::commands {

// Every listed enumerator returns inside the switch; the final return covers a value cast into the
// enum that matches none of them.
std::string_view arg_kind_text(ArgKind kind) noexcept {
  switch (kind) {
    case ArgKind::Text: return "text";
    case ArgKind::OptionalText: return "optional text";
    case ArgKind::Boolean: return "boolean";
    case ArgKind::Number: return "number";
    case ArgKind::OptionalNumber: return "optional number";
    case ArgKind::U16: return "unsigned 16-bit";
    case ArgKind::U64: return "unsigned 64-bit";
    case ArgKind::TextList: return "list of text";
    case ArgKind::StemLoadConfigList: return "list of StemLoadConfig";
    case ArgKind::VariantStemList: return "list of VariantStem";
    case ArgKind::OptionalClickConfig: return "optional ClickConfig";
    case ArgKind::OptionalCueChannelConfig: return "optional CueChannelConfig";
    case ArgKind::Channel: return "channel";
    case ArgKind::PercentDecodedHeader: return "header, percent-decoded";
    case ArgKind::PercentDecodedU32Header: return "header, percent-decoded unsigned 32-bit";
    case ArgKind::U64Header: return "header, unsigned 64-bit";
    case ArgKind::RawBody: return "raw body";
  }
  return "unknown";
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command);
  text.append(" expected a value for key ");
  text.append(key);
  text.append(" but the IPC call used a bytes payload");
  return text;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command);
  text.append(" missing required key ");
  text.append(key);
  return text;
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view description) {
  std::string text = "invalid args `";
  text.append(key);
  text.append("` for command `");
  text.append(command);
  text.append("`: ");
  text.append(description);
  return text;
}

std::string missing_header_text(std::string_view header) {
  std::string text = "missing ";
  text.append(header);
  text.append(" header");
  return text;
}

// A body that is an array, string or number has no keys, so it yields null just as an object
// lacking the key does, and callers then treat the key as absent.
const nlohmann::json* find_key(const nlohmann::json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  const auto entry = body.find(key);
  return entry != body.end() ? &*entry : nullptr;
}

// The value is first read as text with kind Channel, so a raw body, a missing key or a non-string
// fails with the keyed texts. Only after that does parse_channel, given the request's view, decide
// whether the text names a channel, and its own failure text is passed through.
core::Result<shell::IpcChannel> ArgReader<shell::IpcChannel>::read(const shell::InvokeRequest& request,
                                                                   std::string_view command,
                                                                   std::string_view key) {
  // A view: a long string that names no channel is never copied.
  core::Result<std::string_view> text =
      detail::JsonArgReader<std::string_view, ArgKind::Channel>::read(request, command, key);
  // The error is moved out and wrapped again as a failure of the channel result type.
  if (!text) return core::fail(std::move(text).error());
  return shell::parse_channel(text.value(), request.view);
}

core::Result<PercentDecodedHeader> ArgReader<PercentDecodedHeader>::read(
    const shell::InvokeRequest& request, std::string_view, std::string_view header) {
  // The command name goes unused here, because header failures name only the header.
  const std::optional<std::string_view> value = request.headers.find(header);
  if (!value) return core::fail(missing_header_text(header));
  return PercentDecodedHeader{core::percent_decode(*value)};
}

core::Result<PercentDecodedU32> ArgReader<PercentDecodedU32>::read(const shell::InvokeRequest& request,
                                                                   std::string_view,
                                                                   std::string_view header) {
  const std::optional<std::string_view> value = request.headers.find(header);
  if (!value) return core::fail(missing_header_text(header));
  // Percent escapes are decoded before parsing. A value that decodes to no valid number gets the
  // same text as an absent header.
  const std::optional<std::uint32_t> number = parse_header_u32(core::percent_decode(*value));
  if (!number) return core::fail(missing_header_text(header));
  return PercentDecodedU32{*number};
}

core::Result<U64Header> ArgReader<U64Header>::read(const shell::InvokeRequest& request, std::string_view,
                                                   std::string_view header) {
  const std::optional<std::string_view> value = request.headers.find(header);
  // Unlike the 32-bit reader, this one parses the value as it stands, so any percent escape makes
  // it fail.
  const std::optional<std::uint64_t> number = value ? parse_header_u64(*value) : std::nullopt;
  if (!number) return core::fail(missing_header_text(header));
  return U64Header{*number};
}

core::Result<RawBody> ArgReader<RawBody>::read(shell::InvokeRequest& request, std::string_view,
                                               std::string_view) {
  // A JSON body fails with the fixed text. On success, the bytes are moved out of the request's
  // body, which is why this reader runs after every header reader and takes the request as
  // non-const.
  if (!request.body.is_raw()) return core::fail(std::string(kExpectedRawBodyText));
  return RawBody{request.body.take_raw_bytes()};
}

}  // namespace mirelon::commands
