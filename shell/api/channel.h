#pragma once
// Per-call channels. The page creates a channel and passes it as a command
// argument in the string form "__CHANNEL__:" followed by its number; the
// native side keeps the resulting IpcChannel and sends JSON messages to the
// page over it from any thread (meter frames, MIDI messages).

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "shell/api/json_text.h"
#include "shell/api/view.h"

namespace mirelon::shell {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// A handle on one channel of one view. It holds the view weakly: a channel
// kept after its window has gone only fails its sends. Cheap to copy.
class IpcChannel {
 public:
  IpcChannel(std::weak_ptr<View> view, std::uint32_t id) noexcept
      : view_(std::move(view)), id_(id) {}

  std::uint32_t id() const noexcept { return id_; }

  // Any thread; never blocks and never waits for the main thread. Fails with
  // the JSON writer's text, or with ErrorCode::ChannelClosed when the
  // channel's page has gone: nothing sent on it arrives any more.
  core::Status send(const nlohmann::json& message) const;
  // The same for a message whose keys keep the order they were written in
  // (the MIDI records). A template, so that a value of another type still
  // converts to nlohmann::json without an ambiguity.
  template <std::same_as<nlohmann::ordered_json> Ordered>
  core::Status send(const Ordered& message) const {
    return send_text(write_json(message));
  }

 private:
  core::Status send_text(core::Result<std::string> text) const;

  std::weak_ptr<View> view_;
  std::uint32_t id_;
};

// The channel number of a channel string: the prefix, then an optional '+'
// and one or more decimal digits of a value that fits 32 bits unsigned
// (leading zeros allowed), and nothing else.
std::optional<std::uint32_t> parse_channel_id(std::string_view value);

// Reads a channel argument that is a JSON string. A string that names no
// channel fails with "invalid channel value `{value}`, expected a string in
// the `__CHANNEL__:ID` format", the value as core::quoted_part cuts it. An argument that is not a string at all is
// the reader's "invalid args ..." failure, which the dispatcher words.
core::Result<IpcChannel> parse_channel(std::string_view value, std::weak_ptr<View> view);

}  // namespace mirelon::shell
