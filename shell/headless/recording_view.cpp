/*
 * Parses channel message text back into JSON and records it under its channel id.
 */
#include "shell/headless/recording_view.h"

namespace mirelon::shell::headless {

nlohmann::json read_back(const std::string& json_text) {
  // Because exceptions are off, text that is not JSON yields a discarded value instead of
  // throwing.
  return nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
}

core::Status RecordingView::post_channel_message(std::uint32_t channel_id, std::string json_text) {
  recording_->add(RecordedMessage{channel_id, read_back(json_text)});
  return {};
}

}  // namespace mirelon::shell::headless
