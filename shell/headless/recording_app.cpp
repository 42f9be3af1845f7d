#include "shell/headless/recording_app.h"

#include "shell/api/json_text.h"
#include "shell/headless/recording_view.h"

namespace mirelon::shell::headless {

core::Status RecordingApp::emit(std::string_view name, const nlohmann::json& payload) {
  core::Result<std::string> text = write_json(payload);
  if (!text.ok()) return core::fail(std::move(text).error());
  recording_->add(RecordedEvent{std::string(name), read_back(text.value())});
  return {};
}

}  // namespace mirelon::shell::headless
