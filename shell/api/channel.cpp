/*
 * Turns channel strings from the page into IpcChannel handles and carries their JSON messages to
 * the view: send writes the text, and send_text checks that the view still lives before posting
 * the text under the channel's id.
 */
#include "shell/api/channel.h"

#include <string>

#include "core/base/text.h"

namespace mirelon::shell {

core::Status IpcChannel::send(const nlohmann::json& message) const { return send_text(write_json(message)); }

core::Status IpcChannel::send_text(core::Result<std::string> text) const {
  std::shared_ptr<View> view = view_.lock();
  // The view is checked before the text, so a closed channel reports ChannelClosed even when
  // writing the message failed.
  if (view == nullptr) return core::fail(core::ErrorCode::ChannelClosed, "the channel's window is gone");
  if (!text.ok()) return core::fail(std::move(text).error());
  return view->post_channel_message(id_, std::move(text).value());
}

std::optional<std::uint32_t> parse_channel_id(std::string_view value) {
  if (!value.starts_with(kChannelPrefix)) return std::nullopt;
  std::string_view digits = value.substr(kChannelPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit value never goes past 4294967295*10+9;
    // "__CHANNEL__:4294967296" fails here.
    if (id > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(id);
}

core::Result<IpcChannel> parse_channel(std::string_view value, std::weak_ptr<View> view) {
  std::optional<std::uint32_t> id = parse_channel_id(value);
  if (!id) {
    std::string text = "invalid channel value `";
    text.append(core::quoted_part(value));
    text.append("`, expected a string in the `");
    text.append(kChannelPrefix);
    text.append("ID` format");
    return core::fail(std::move(text));
  }
  return IpcChannel(std::move(view), *id);
}

}  // namespace mirelon::shell
