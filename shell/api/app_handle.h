#pragma once
// What the engine needs of the application shell beyond the commands: events
// to every page, the transport's state for the desktop's media player and
// the per-user data folder. The engine keeps one handle for its whole life
// and calls it from its own threads.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace mirelon::shell {

// The transport as a media player on the desktop shows it (MPRIS's
// PlaybackStatus: "Stopped", "Paused", "Playing").
enum class PlaybackStatus : std::uint8_t { Stopped, Paused, Playing };

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Any thread; never blocks and never waits for the main thread. Sends the
  // event `name` with `payload` to the pages, its keys in the payload's own
  // order. Fails with the JSON writer's text; callers that only report may
  // ignore the failure.
  virtual core::Status emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;

  // Any thread; never blocks and never waits for the main thread. The
  // transport is now in `status` (the same status may come again): the
  // shell's media player shows it, on the main thread, in the order given.
  virtual void playback_changed(PlaybackStatus status) = 0;

  // Any thread; never blocks. The per-user data folder of the application,
  // or the reason there is none (the engine then runs without a stem cache).
  virtual core::Result<std::filesystem::path> data_folder() const = 0;
};

}  // namespace mirelon::shell
