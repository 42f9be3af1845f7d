/*
 * Records engine events with both the payload text as written and its parsed value. Playback
 * statuses are kept separately in their own mutex-guarded list.
 */
#include "shell/headless/recording_app.h"

#include "shell/api/json_text.h"
#include "shell/headless/recording_view.h"

namespace mirelon::shell::headless {

core::Status RecordingApp::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  core::Result<std::string> text = write_json(payload);
  // When a payload cannot be written, the caller gets the error and nothing is recorded.
  if (!text.ok()) return core::fail(std::move(text).error());
  nlohmann::json value = read_back(text.value());
  recording_->add(RecordedEvent{std::string(name), std::move(value), std::move(text).value()});
  return {};
}

void RecordingApp::playback_changed(PlaybackStatus status) {
  std::lock_guard lock(mutex_);
  playback_.push_back(status);
}

std::vector<PlaybackStatus> RecordingApp::playback() const {
  std::lock_guard lock(mutex_);
  return playback_;
}

}  // namespace mirelon::shell::headless
