#include "commands/records/shell_engine_events.h"

#include <exception>

#include "commands/records/answer_records.h"
#include "commands/records/meter_frame.h"

namespace mirelon::commands {
namespace {

template <class Record>
void emit(shell::AppHandle& app, std::string_view name, const Record& record) noexcept {
  try {
    (void)app.emit(name, write_json(record));
  } catch (const std::exception&) {
    // Out of memory on the way out: the event is lost, as a failed emit
    // would be.
  }
}

}  // namespace

void ShellEngineEvents::position(const engine::PositionEvent& event) { emit(*app_, kPositionEvent, event); }

void ShellEngineEvents::load_progress(const engine::LoadProgressEvent& event) {
  emit(*app_, kLoadProgressEvent, event);
}

void ShellEngineEvents::error(const engine::EngineErrorEvent& event) { emit(*app_, kErrorEvent, event); }

void ShellEngineEvents::transport(engine::TransportState state) {
  const shell::PlaybackStatus status = state == engine::TransportState::Playing  ? shell::PlaybackStatus::Playing
                                       : state == engine::TransportState::Paused ? shell::PlaybackStatus::Paused
                                                                                 : shell::PlaybackStatus::Stopped;
  try {
    app_->playback_changed(status);
  } catch (const std::exception&) {
    // Out of memory on the way to the main thread: the player keeps what
    // it showed until the next change.
  }
}

engine::MeterSinkState ChannelMeterSink::send(const core::MeterSnapshot& snapshot) {
  try {
    const core::Status sent = channel_.send(meter_frame(snapshot));
    if (!sent.ok() && sent.error().code == core::ErrorCode::ChannelClosed) return engine::MeterSinkState::Closed;
  } catch (const std::exception&) {
    // As for events: a frame that cannot be written is skipped; the next
    // pass sends a newer one.
  }
  return engine::MeterSinkState::Listening;
}

}  // namespace mirelon::commands
