#pragma once
// The engine's reports as the page receives them: each event record written
// with its keys in their fixed order and emitted through the shell under
// the event's name, and each meter snapshot sent as a frame on the channel
// the page passed to native_start_meters. The transport's state goes to the
// shell's media player instead.

#include <memory>
#include <string_view>

#include "engine/records/engine_reports.h"
#include "shell/api/app_handle.h"
#include "shell/api/channel.h"

namespace mirelon::commands {

inline constexpr std::string_view kErrorEvent = "native-audio:error";
inline constexpr std::string_view kPositionEvent = "native-audio:position";
inline constexpr std::string_view kLoadProgressEvent = "native-audio:load-progress";

// Any thread; never blocks. An event that cannot be written or emitted
// (memory, the shell refusing it) is dropped, as the engine only reports.
class ShellEngineEvents final : public engine::EngineEvents {
 public:
  explicit ShellEngineEvents(std::shared_ptr<shell::AppHandle> app) : app_(std::move(app)) {}

  void position(const engine::PositionEvent& event) override;
  void load_progress(const engine::LoadProgressEvent& event) override;
  void error(const engine::EngineErrorEvent& event) override;
  // No page event: the shell's media player shows it (AppHandle::playback_changed).
  void transport(engine::TransportState state) override;

 private:
  std::shared_ptr<shell::AppHandle> app_;
};

// The meter thread; never blocks. Sends meter_frame(snapshot); Closed once
// the channel's page has gone, so that the engine stops sending to nobody.
// Any other failure drops that one frame.
class ChannelMeterSink final : public engine::MeterSink {
 public:
  explicit ChannelMeterSink(shell::IpcChannel channel) : channel_(std::move(channel)) {}

  engine::MeterSinkState send(const core::MeterSnapshot& snapshot) override;

 private:
  shell::IpcChannel channel_;
};

}  // namespace mirelon::commands
