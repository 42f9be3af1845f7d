#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base/diagnostics.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/audio_engine/output_stream.h"
#include "engine/audio_engine/transport_position.h"
#include "engine/devices/output_devices.h"

namespace mirelon::engine {
namespace {

// Whatever kept a stream from opening (no such device, the host refusing
// it), the stream did not open.
core::Error open_failure(core::Error error) {
  error.code = core::ErrorCode::StreamOpenFailed;
  return error;
}

// Where a replaced stream played, to go back there when its replacement
// fails to open.
struct PlayedOn {
  std::string device_id;
  bool follows_default = false;
};

}  // namespace

// The body of native-audio-stream: the one owner of the output stream.
// Requests are served one at a time in arrival order, so opens and
// recoveries never overlap.
class AudioEngine::StreamThread {
 public:
  explicit StreamThread(std::shared_ptr<AudioEngine> engine)
      : engine_(std::move(engine)),
        // As if the last open were long past: the first stream's errors count.
        last_open_(engine_->clock_->now() - std::chrono::seconds(60)) {}

  StreamThread(const StreamThread&) = delete;
  StreamThread& operator=(const StreamThread&) = delete;

  ~StreamThread() {
    engine_->stream_control_->close();
    drop();
  }

  void serve_until_stopped() {
    for (;;) {
      StreamControl message = engine_->stream_control_->receive();
      try {
        if (auto* stop = std::get_if<StreamControl::Stop>(&message.message)) {
          finish(*stop);
          return;
        }
        if (auto* open = std::get_if<StreamControl::Open>(&message.message)) serve(*open);
        if (auto* error = std::get_if<StreamControl::DeviceError>(&message.message)) recover(*error);
      } catch (const std::exception& error) {
        // Out of memory in the middle of a request: its requester sees no
        // answer; the thread goes on with whatever stream it holds.
        core::diagnostic(fmt::format("[native-audio] stream request failed: {}", error.what()));
      }
    }
  }

 private:
  // Whether the open stream already is what `chosen` asks for: the system's
  // default output (wherever the system has moved it since), or the same
  // device to stay on. Between the two the stream is built again, since
  // only a new stream changes how it is routed.
  static bool already_there(const OutputStream& open, const ChosenDevice& chosen) {
    if (open.follows_default || chosen.follows_default) {
      return open.follows_default && chosen.follows_default;
    }
    auto id = chosen.device->id();
    return id.ok() && id.value() == open.info.device.id;
  }

  // The device text a choice names; none for the default device.
  std::optional<std::string> resolve(const DeviceChoice& choice) {
    if (const auto* id = std::get_if<DeviceChoice::Id>(&choice.value)) return id->text;
    if (std::holds_alternative<DeviceChoice::Stored>(choice.value)) {
      EngineLock state = engine_->lock_state();
      return state->selected_device;
    }
    return std::nullopt;
  }

  void serve(StreamControl::Open& request) {
    const std::optional<std::string> text = resolve(request.choice);
    auto chosen = choose_output_device(*engine_->host_, text);
    if (!chosen.ok()) {
      request.reply.answer(core::fail(open_failure(std::move(chosen).error())));
      return;
    }
    if (stream_ && already_there(*stream_, *chosen)) {
      // The running stream and its mixer stay as they are.
      request.reply.answer(stream_->info);
      return;
    }

    std::optional<PlayedOn> previous;
    if (stream_) previous = PlayedOn{stream_->info.device.id, stream_->follows_default};
    const TransportPosition at = read_transport(*engine_->status_);
    drop();

    auto opened = engine_->open_output_stream(*chosen);
    if (opened.ok()) {
      const StreamInfo info = opened->info;
      keep(std::move(opened).value());
      // The requester has its answer before the active song comes back.
      request.reply.answer(info);
      engine_->on_stream_opened(info, at.seconds, at.playing);
      return;
    }

    const core::Error failure = open_failure(std::move(opened).error());
    {
      EngineLock state = engine_->lock_state();
      state->current_device.reset();
    }
    if (request.report == OpenFailureReport::ByStreamThread) engine_->emit_engine_error(failure);
    request.reply.answer(core::fail(failure));
    if (!previous) return;

    // Back to where the stream played before, silently: a failure here
    // leaves no stream until the next request.
    auto back = choose_output_device(
        *engine_->host_,
        previous->follows_default ? std::nullopt : std::optional<std::string_view>(previous->device_id));
    if (!back.ok()) return;
    auto reopened = engine_->open_output_stream(*back);
    if (!reopened.ok()) return;
    const StreamInfo info = reopened->info;
    keep(std::move(reopened).value());
    engine_->on_stream_opened(info, at.seconds, at.playing);
  }

  void recover(const StreamControl::DeviceError& error) {
    // A report from a stream that is no longer the open one (it raced with
    // being replaced) says nothing about the stream now playing.
    if (!stream_ || stream_->stream->id() != error.stream) return;
    if (engine_->clock_->now() - last_open_ < kDeviceErrorGrace) return;

    engine_->emit_engine_error(core::Error{error.text, core::ErrorCode::DeviceLost});
    const TransportPosition at = read_transport(*engine_->status_);
    drop();
    {
      // Recovery goes to the default device, and later loads stay there
      // until the user selects a device again.
      EngineLock state = engine_->lock_state();
      state->selected_device.reset();
      state->current_device.reset();
    }
    auto chosen = choose_output_device(*engine_->host_, std::nullopt);
    if (!chosen.ok()) {
      engine_->emit_engine_error(open_failure(std::move(chosen).error()));
      return;
    }
    auto opened = engine_->open_output_stream(*chosen);
    if (!opened.ok()) {
      engine_->emit_engine_error(open_failure(std::move(opened).error()));
      return;
    }
    const StreamInfo info = opened->info;
    keep(std::move(opened).value());
    engine_->on_stream_opened(info, at.seconds, at.playing);
  }

  void finish(StreamControl::Stop& request) {
    // Closed first, so that a request after shutdown() finds the thread gone.
    engine_->stream_control_->close();
    drop();
    request.reply.answer(std::monostate{});
  }

  void keep(OutputStream opened) {
    stream_ = std::move(opened);
    last_open_ = engine_->clock_->now();
  }

  // From here until the next open, commands are dropped: no mixer drains them.
  void drop() {
    stream_.reset();
    engine_->status_->set_stream_active(false);
  }

  const std::shared_ptr<AudioEngine> engine_;
  std::optional<OutputStream> stream_;
  core::Clock::time_point last_open_;
};

void AudioEngine::run_stream_thread(std::shared_ptr<AudioEngine> engine) {
  StreamThread thread(std::move(engine));
  thread.serve_until_stopped();
}

}  // namespace mirelon::engine
