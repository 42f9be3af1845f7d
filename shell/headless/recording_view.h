#pragma once
// The headless view: channel messages go to the recording.

#include <memory>

#include "shell/api/view.h"
#include "shell/headless/recording.h"

namespace mirelon::shell::headless {

class RecordingView final : public View {
 public:
  explicit RecordingView(std::shared_ptr<Recording> recording) : recording_(std::move(recording)) {}

  // Any thread; never blocks for long.
  core::Status post_channel_message(std::uint32_t channel_id, std::string json_text) override;

 private:
  std::shared_ptr<Recording> recording_;
};

// The JSON text read back as the page would; text that is not JSON (never
// written by the shell) reads as a discarded value.
nlohmann::json read_back(const std::string& json_text);

}  // namespace mirelon::shell::headless
