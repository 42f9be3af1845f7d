#pragma once
// The headless application handle: events go to the recording, the
// transport's states are kept, and the data folder is whatever the test or
// the command runner chose.

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/api/app_handle.h"
#include "shell/headless/recording.h"

namespace mirelon::shell::headless {

class RecordingApp final : public AppHandle {
 public:
  RecordingApp(std::shared_ptr<Recording> recording,
               core::Result<std::filesystem::path> data_folder)
      : recording_(std::move(recording)), data_folder_(std::move(data_folder)) {}

  // Any thread; never blocks for long.
  core::Status emit(std::string_view name, const nlohmann::ordered_json& payload) override;
  // Any thread; never blocks.
  core::Result<std::filesystem::path> data_folder() const override { return data_folder_; }
  // Any thread; never blocks for long. Kept in order (playback()).
  void playback_changed(PlaybackStatus status) override;

  // Every status given so far, in order.
  std::vector<PlaybackStatus> playback() const;

 private:
  std::shared_ptr<Recording> recording_;
  const core::Result<std::filesystem::path> data_folder_;
  mutable std::mutex mutex_;
  std::vector<PlaybackStatus> playback_;
};

}  // namespace mirelon::shell::headless
