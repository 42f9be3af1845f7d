/*
 * Opens the chosen device's output stream: picks a config, creates a mixer sharing the engine's
 * command queue, retired objects, status and a fresh meter writer, then builds and starts the
 * stream with render and error callbacks. Only a running stream updates the meter reader and
 * status and returns its StreamInfo.
 */
#include "engine/audio_engine/output_stream.h"

#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/base/units.h"
#include "core/mixer/mixer.h"
#include "engine/devices/output_devices.h"
#include "engine/devices/stream_config.h"

namespace mirelon::engine {

core::Result<AudioEngine::OutputStream> AudioEngine::open_output_stream(ChosenDevice& chosen) {
  output::Device& device = *chosen.device;
  auto config = choose_stream_config(device);
  if (!config.ok()) return core::fail(std::move(config).error());
  auto id = device.id();
  // A device without an id fails the open; a missing name is tolerated below.
  if (!id.ok()) return core::fail(fmt::format("device id: {}", id.error().text));
  auto name = device.name();

  // The mixer and its meter buffer exist before the stream starts, so the
  // first callback finds everything in place.
  auto [meter_writer, meter_reader] = core::make_meter_buffer();
  double master_volume_db = 0.0;
  {
    EngineLock state = lock_state();
    // The lock is held just to copy the volume; the mixer is created after it is released.
    master_volume_db = state->master_volume_db;
  }
  auto mixer = core::Mixer::create(config->sample_rate_hz, config->channels,
                                   core::db_to_gain(master_volume_db),
                                   core::MixerShared{commands_, retired_, status_, std::move(meter_writer)});
  if (!mixer.ok()) return core::fail(std::move(mixer).error());

  // std::function wants a copyable callable: the mixer is shared by the
  // callback's copies, and freed with the last of them when the stream goes.
  std::shared_ptr<core::Mixer> stream_mixer = std::move(mixer).value();
  output::DataCallback on_data = [stream_mixer](std::span<float> samples, std::uint16_t channels) {
    stream_mixer->render(samples, channels);
  };
  // Device errors go to the stream-control channel as DeviceError messages tagged with the failing
  // stream; a failed send is ignored.
  output::ErrorCallback on_error = [channel = stream_control_](const output::StreamError& error) {
    (void)channel->send(StreamControl::DeviceError{error.stream, error.text});
  };
  auto built = device.build_stream(*config, std::move(on_data), std::move(on_error));
  if (!built.ok()) return core::fail(fmt::format("build stream: {}", built.error().text));
  std::unique_ptr<output::Stream> stream = std::move(built).value();
  // On a failed start the local stream, and with it the mixer its callback holds, is dropped on
  // return.
  if (auto started = stream->start(); !started.ok()) {
    return core::fail(fmt::format("start stream: {}", started.error().text));
  }

  {
    // The reader replaces the previous one only after a successful start, so a failed open leaves
    // the old meter buffer in place.
    std::lock_guard lock(meter_reader_mutex_);
    meter_reader_ = std::move(meter_reader);
  }
  status_->set_sample_rate(config->sample_rate_hz);
  status_->set_stream_active(true);

  StreamInfo info;
  info.device.id = std::move(id).value();
  // A device whose name lookup fails is shown under its id.
  info.device.name = name.ok() ? std::move(name).value() : info.device.id;
  info.device.max_channels = config->channels;
  info.device.default_sample_rate = config->sample_rate_hz;
  info.device.is_default = chosen.is_default;
  info.sample_rate = config->sample_rate_hz;
  info.channels = config->channels;
  return OutputStream{std::move(stream), std::move(info), chosen.follows_default};
}

}  // namespace mirelon::engine
