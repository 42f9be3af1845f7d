#pragma once
// The audio output layer: hosts, their output devices and the streams that
// pull interleaved 32-bit float buffers from a data callback. The engine sees
// only these interfaces; pulse (the sound server), null (a silent paced
// device) and fake (scripted, for tests) implement them.
//
// Lifetimes: devices and streams keep what they need of their host alive, so
// each may outlive the Host that made it.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace mirelon::engine::output {

// The sample formats a device can offer. Streams are always built for F32;
// the others appear only in configuration ranges.
enum class SampleFormat : std::uint8_t { F32, I16, I24, I32 };

// One family of configurations a device accepts: a format and a channel
// count over an inclusive range of sample rates.
struct ConfigRange {
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 0;
  std::uint32_t min_sample_rate_hz = 0;
  std::uint32_t max_sample_rate_hz = 0;

  friend bool operator==(const ConfigRange&, const ConfigRange&) = default;
};

// The configuration a device prefers.
struct DeviceConfig {
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate_hz = 0;

  friend bool operator==(const DeviceConfig&, const DeviceConfig&) = default;
};

// What a stream is built for; its samples are always 32-bit float, its buffer
// size is the backend's own.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate_hz = 0;

  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// Names one stream among all the streams this process has built, whatever
// their host: errors carry it, so a late error of a replaced stream can be
// told from one of the stream now open. Never 0.
enum class StreamId : std::uint64_t {};

// Any thread; never blocks. A fresh id for every stream built.
StreamId next_stream_id();

// The loss of a stream: its device is gone, the server closed it, the
// connection broke. Underruns are never reported.
struct StreamError {
  StreamId stream{};
  std::string text;
};

// The device's real-time thread; must not lock, allocate, free or block.
// `samples` holds samples.size() / channels whole frames, interleaved; the
// frame count varies from call to call and may be 0.
using DataCallback = std::function<void(std::span<float> samples, std::uint16_t channels)>;

// A thread of the output layer. The real backends call it once, when the
// stream is lost; the fake calls it whenever the test says, so the owner must
// not rely on either. It must return quickly, never call back into the output
// layer, and never wait for a thread that may be destroying the stream
// (destruction waits for it).
using ErrorCallback = std::function<void(const StreamError& error)>;

// A running connection to a device. Destroying it stops the audio, waits for
// a callback that is running to return, and guarantees that neither callback
// runs again.
class Stream {
 public:
  virtual ~Stream() = default;

  // Any thread; never blocks.
  virtual StreamId id() const = 0;
  // Any thread; may wait for the backend (bounded). No data callback runs
  // before start; a stream that was not started stays silent.
  virtual core::Status start() = 0;
};

// One output device as its host presented it.
class Device {
 public:
  virtual ~Device() = default;

  // Every method below: any thread; may wait for the backend (bounded).
  // Each may fail with a text in the backend's words.

  // "host:device_id" (see device_id.h): the same for as long as the device
  // exists, and found again among the host's devices by that text.
  virtual core::Result<std::string> id() const = 0;
  // The device's description for people.
  virtual core::Result<std::string> name() const = 0;
  // Every configuration family the device accepts, in the backend's order.
  virtual core::Result<std::vector<ConfigRange>> supported_configs() const = 0;
  virtual core::Result<DeviceConfig> default_config() const = 0;

  // Connects a stream of 32-bit float samples, silent until start. The
  // stream owns both callbacks and releases them when it is destroyed.
  virtual core::Result<std::unique_ptr<Stream>> build_stream(const StreamConfig& config,
                                                             DataCallback on_data,
                                                             ErrorCallback on_error) = 0;
};

// A family of devices: the sound server, the null output or the fake.
class Host {
 public:
  virtual ~Host() = default;

  // Any thread; never blocks. "pulse", "null" or "fake": the host part of
  // every device id of this host.
  virtual std::string_view name() const = 0;

  // Any thread; may wait for the backend (bounded). The output device the
  // system prefers, or null when it has none or cannot tell. A stream built
  // on it stays on that device, as on any device of devices().
  virtual std::unique_ptr<Device> default_device() = 0;

  // Any thread; may wait for the backend (bounded). The system's default
  // output itself: a stream built on it plays wherever the system routes it
  // and follows the system when its default output changes, instead of
  // staying on the device it started on. Its id, name and configurations are
  // those of the device it starts on. Null when there is none.
  virtual std::unique_ptr<Device> system_default_device() = 0;

  // Any thread; may wait for the backend (bounded). Every output device, in
  // the backend's order.
  virtual core::Result<std::vector<std::unique_ptr<Device>>> devices() = 0;
};

}  // namespace mirelon::engine::output
