#pragma once
// The fake host: a scripted output host for tests, driven entirely by the
// test's thread. Nothing in it runs on a thread of its own.
//
// Devices. The test lists the devices the host offers (FakeDeviceSpec) and
// which one is the default; both may change at any moment, also while the
// code under test holds devices and streams. Ids are "fake:<device_id>".
// Any query of a device, its stream build and the stream's start can be
// made to fail with a given text; so can the device list. The system's
// default output (system_default_device) is the default device; streams
// built on it say so (FakeStreamInfo::follows_default) and, like every fake
// stream, stay on the device they were built on.
//
// Streams. A stream built on the fake host never calls its callbacks on its
// own. The test pumps it: `pump` calls the data callback once, on the test's
// thread, with the frame count (and channel count) it chooses, and hands back
// what was rendered. `raise_error` calls the error callback as a real
// backend does when the device is lost. Destroying a stream waits for a pump
// or raise that is running on another thread, and afterwards neither
// callback runs again, as with the real backends. A callback may call the
// fake's scripting and watching functions, but not pump or raise on its own
// stream, and it must not destroy its own stream.
//
// Typical use with code that owns its host:
//
//   FakeHost fake;
//   fake.set_devices({{.device_id = "a", .name = "Speakers"},
//                     {.device_id = "b", .name = "Headphones"}});
//   fake.set_default_device("a");
//   Engine engine(fake.make_host());        // the engine owns a Host over the fake
//   ... ask the engine for a stream ...
//   auto stream = fake.latest_stream();     // {id, device_id "a", config, started}
//   auto samples = fake.pump(stream->id, 256);   // the engine's mixer renders 256 frames
//   fake.remove_device("a");
//   fake.raise_error(stream->id, "device unplugged");  // the engine sees the loss

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/output/output.h"

namespace mirelon::engine::output {

struct FakeHostState;  // shared by the fake, the hosts it made, its devices and streams
struct FakeStreamRecord;

// One device as the fake host offers it.
struct FakeDeviceSpec {
  // The backend's name for the device: its id is "fake:" + device_id.
  std::string device_id{};
  std::string name{};
  std::vector<ConfigRange> configs{{SampleFormat::F32, 2, 8000, 192000}};
  DeviceConfig default_config{SampleFormat::F32, 2, 48000};

  // A text makes that call fail with exactly that text; the device stays listed.
  std::optional<std::string> id_error{};              // Device::id
  std::optional<std::string> name_error{};            // Device::name
  std::optional<std::string> configs_error{};         // Device::supported_configs
  std::optional<std::string> default_config_error{};  // Device::default_config
  std::optional<std::string> build_error{};           // Device::build_stream
  std::optional<std::string> start_error{};           // Stream::start (read when start runs)
};

// A stream built on the fake host and not yet destroyed.
struct FakeStreamInfo {
  StreamId id{};
  std::string device_id;  // FakeDeviceSpec::device_id of its device
  StreamConfig config;
  bool started = false;
  bool follows_default = false;  // built on system_default_device()
};

class FakeHost final : public Host {
 public:
  // Starts with no devices, no default and a device list that works.
  FakeHost();
  ~FakeHost() override;
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // A Host over this fake's devices and streams for the code under test to
  // own; the FakeHost stays the test's handle. Either may outlive the other.
  std::unique_ptr<Host> make_host() const;

  // Host: "fake"; the listed device named by set_default_device (null when
  // none is set or it is not listed), also as the system's default output;
  // the listed devices in order.
  std::string_view name() const override;
  std::unique_ptr<Device> default_device() override;
  std::unique_ptr<Device> system_default_device() override;
  core::Result<std::vector<std::unique_ptr<Device>>> devices() override;

  // --- Scripting the devices. Any thread; never blocks for long. ---

  // Replaces the whole list. Devices handed out earlier answer from the new
  // list by their id; a device that left it fails its queries and builds
  // with "fake device <id> is gone". Streams are not touched.
  void set_devices(std::vector<FakeDeviceSpec> devices);
  // Appends a device, or replaces the listed one with the same device_id in
  // place (to change its configurations or scripted failures).
  void add_device(FakeDeviceSpec device);
  // Takes a device off the list; false when it was not listed. Its open
  // streams keep running until the test raises their error.
  bool remove_device(std::string_view device_id);
  // The default device by device_id; nothing for no default.
  void set_default_device(std::optional<std::string> device_id);
  // With a text, devices() fails with exactly that text; nothing heals it.
  void fail_device_list(std::optional<std::string> text);
  // Runs on the building thread at the start of every build_stream, with the
  // device_id, before any check; no lock of the fake is held. A test can
  // block there (to hold the building thread), advance a fake clock, or
  // change the script. An empty function removes the hook.
  void set_build_hook(std::function<void(std::string_view device_id)> hook);

  // --- Watching and driving the streams. Any thread. ---

  // The live streams (built, not destroyed), oldest first.
  std::vector<FakeStreamInfo> streams() const;
  // The newest live stream, if any.
  std::optional<FakeStreamInfo> latest_stream() const;
  // Every stream ever built on this fake, destroyed ones included.
  std::size_t streams_built() const;

  // Calls the stream's data callback once on this thread with a zeroed
  // buffer of `frames` frames of `channels` channels (the stream's own count
  // when not given) and answers the buffer as the callback left it. Fails
  // when the stream is destroyed or not started.
  core::Result<std::vector<float>> pump(StreamId stream, std::size_t frames,
                                        std::optional<std::uint16_t> channels = std::nullopt);
  // The same into the test's own buffer (its size a multiple of `channels`),
  // so a test can pump without allocating.
  core::Status pump_into(StreamId stream, std::span<float> samples, std::uint16_t channels);
  // Calls the stream's error callback once on this thread with `text`, as a
  // real backend reports the stream's loss. Works before start too, and as
  // often as the test asks. Fails when the stream is destroyed.
  core::Status raise_error(StreamId stream, std::string text);
  // Arms the stream to raise its error with `text` while it is being
  // destroyed, on the destroying thread, before destruction returns: the loss
  // that races with the owner dropping the stream, whose report arrives after
  // the stream is gone. Fails when the stream is destroyed.
  core::Status raise_error_on_drop(StreamId stream, std::string text);

 private:
  std::shared_ptr<FakeStreamRecord> live_record(StreamId stream) const;

  std::shared_ptr<FakeHostState> state_;
};

}  // namespace mirelon::engine::output
