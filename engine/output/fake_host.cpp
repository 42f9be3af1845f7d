/*
 * Provides a scripted, in-memory output host for tests. A shared FakeHostState holds the device
 * specs, the default id, the injected errors and the records of live streams. FakeHost, the
 * FakeHostView from make_host, every FakeDevice and every FakeStream all point at that one state.
 * Devices look up their spec by id on each call, so script changes show through handles that
 * already exist. Building a stream adds a record that a test drives with pump and raise_error.
 * Destroying the stream erases the record and empties its callbacks under the record's own mutex,
 * so a pump already running finishes first.
 */
#include "engine/output/fake_host.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "engine/output/device_id.h"

namespace mirelon::engine::output {

// One stream as the fake keeps it.
struct FakeStreamRecord {
  FakeStreamRecord(StreamId id_in, std::string device_id_in, bool follows_default_in,
                   StreamConfig config_in, DataCallback on_data_in, ErrorCallback on_error_in)
      : id(id_in),
        device_id(std::move(device_id_in)),
        follows_default(follows_default_in),
        config(config_in),
        on_data(std::move(on_data_in)),
        on_error(std::move(on_error_in)) {}

  // These never change after construction, which is why FakeStream::id reads the id without taking
  // any lock.
  const StreamId id;
  const std::string device_id;
  const bool follows_default;
  const StreamConfig config;
  bool started = false;  // guarded by FakeHostState::mutex

  // Held while a callback runs, so destruction (which takes it) waits for a
  // running pump. Guards the three members below; the callbacks are empty
  // once the stream is destroyed.
  std::mutex callback_mutex;
  DataCallback on_data;
  ErrorCallback on_error;
  // Set by raise_error_on_drop. The destructor hands it to on_error once, before the callbacks are
  // cleared.
  std::optional<std::string> error_on_drop;
};

// Shared through shared_ptr by the host, its views, devices and streams, so it lives as long as
// any of them does.
struct FakeHostState {
  // Guards everything below and each record's `started`; never held while
  // a callback runs.
  mutable std::mutex mutex;
  std::vector<FakeDeviceSpec> devices;
  std::optional<std::string> default_device_id;
  std::optional<std::string> list_error;
  std::function<void(std::string_view)> build_hook;
  // Records of the streams not yet destroyed. streams_built counts every successful build and is
  // never decremented.
  std::vector<std::shared_ptr<FakeStreamRecord>> streams;
  std::size_t streams_built = 0;

  // mutex held.
  const FakeDeviceSpec* find_device(std::string_view device_id) const {
    // Returns the first spec with that id. The pointer stays valid only while the mutex is held
    // and the list is unchanged.
    const auto it = std::ranges::find(devices, device_id, &FakeDeviceSpec::device_id);
    return it == devices.end() ? nullptr : &*it;
  }
  // mutex held.
  std::shared_ptr<FakeStreamRecord> find_stream(StreamId id) const {
    // Returns a shared_ptr so that the caller can keep using the record after releasing the mutex.
    const auto it = std::ranges::find(streams, id, &FakeStreamRecord::id);
    return it == streams.end() ? nullptr : *it;
  }
};

namespace {

constexpr std::string_view kFakeHostName = "fake";

std::string gone_text(std::string_view device_id) {
  return fmt::format("fake device {} is gone", device_id);
}

std::string stream_gone_text(StreamId id) {
  return fmt::format("fake stream {} is gone", static_cast<std::uint64_t>(id));
}

// Needs an f32 range with exactly the config's channel count and the rate within its inclusive
// bounds. Two channels at 48000 Hz fit a range of 2 channels from 44100 to 48000 Hz, but not a
// range of 6 channels.
bool plays(const FakeDeviceSpec& device, const StreamConfig& config) {
  return std::ranges::any_of(device.configs, [&](const ConfigRange& range) {
    return range.format == SampleFormat::F32 && range.channels == config.channels &&
           range.min_sample_rate_hz <= config.sample_rate_hz &&
           config.sample_rate_hz <= range.max_sample_rate_hz;
  });
}

class FakeStream final : public Stream {
 public:
  FakeStream(std::shared_ptr<FakeHostState> state, std::shared_ptr<FakeStreamRecord> record)
      : state_(std::move(state)), record_(std::move(record)) {}

  // Erasing the record first makes find_stream miss it, so later pumps and raised errors report
  // the stream gone. A pump that already holds the record keeps it alive through its shared_ptr.
  ~FakeStream() override {
    {
      std::lock_guard lock(state_->mutex);
      std::erase(state_->streams, record_);
    }
    // The callbacks die outside every lock of the fake, as they would with a
    // real backend after its thread has stopped.
    DataCallback on_data;
    ErrorCallback on_error;
    {
      std::lock_guard lock(record_->callback_mutex);
      // The drop error is delivered while callback_mutex is held, so it cannot interleave with a
      // running pump.
      if (record_->error_on_drop && record_->on_error) {
        record_->on_error(StreamError{record_->id, *record_->error_on_drop});
      }
      // The callbacks are moved into locals, so they are destroyed only after the lock is
      // released. The members are then reset explicitly, because a moved-from std::function is
      // left in an unspecified state. The empty on_data is what tells pump_into and raise_error
      // that the stream is gone.
      on_data = std::move(record_->on_data);
      on_error = std::move(record_->on_error);
      record_->on_data = nullptr;
      record_->on_error = nullptr;
    }
  }
  FakeStream(const FakeStream&) = delete;
  FakeStream& operator=(const FakeStream&) = delete;

  StreamId id() const override { return record_->id; }

  // A device removed from the script does not make start fail; only a scripted start_error does.
  core::Status start() override {
    std::lock_guard lock(state_->mutex);
    const FakeDeviceSpec* device = state_->find_device(record_->device_id);
    if (device != nullptr && device->start_error) return core::fail(*device->start_error);
    record_->started = true;
    return {};
  }

 private:
  std::shared_ptr<FakeHostState> state_;
  std::shared_ptr<FakeStreamRecord> record_;
};

// A device handle answers from the script as it is when asked, so a test can
// change a device between the moment the code under test lists it and the
// moment it uses it.
class FakeDevice final : public Device {
 public:
  // `follows_default`: made by system_default_device(); its streams say so.
  FakeDevice(std::shared_ptr<FakeHostState> state, std::string device_id, bool follows_default)
      : state_(std::move(state)), device_id_(std::move(device_id)), follows_default_(follows_default) {}

  // The id is formatted even after the device has been removed, so a gone device still has an id.
  // Only a scripted id_error fails here.
  core::Result<std::string> id() const override {
    std::lock_guard lock(state_->mutex);
    const FakeDeviceSpec* device = state_->find_device(device_id_);
    if (device != nullptr && device->id_error) return core::fail(*device->id_error);
    return format_device_id(kFakeHostName, device_id_);
  }

  core::Result<std::string> name() const override {
    std::lock_guard lock(state_->mutex);
    const FakeDeviceSpec* device = state_->find_device(device_id_);
    if (device == nullptr) return core::fail(gone_text(device_id_));
    if (device->name_error) return core::fail(*device->name_error);
    return device->name;
  }

  core::Result<std::vector<ConfigRange>> supported_configs() const override {
    std::lock_guard lock(state_->mutex);
    const FakeDeviceSpec* device = state_->find_device(device_id_);
    if (device == nullptr) return core::fail(gone_text(device_id_));
    if (device->configs_error) return core::fail(*device->configs_error);
    return device->configs;
  }

  core::Result<DeviceConfig> default_config() const override {
    std::lock_guard lock(state_->mutex);
    const FakeDeviceSpec* device = state_->find_device(device_id_);
    if (device == nullptr) return core::fail(gone_text(device_id_));
    if (device->default_config_error) return core::fail(*device->default_config_error);
    return device->default_config;
  }

  core::Result<std::unique_ptr<Stream>> build_stream(const StreamConfig& config,
                                                     DataCallback on_data,
                                                     ErrorCallback on_error) override {
    // The hook is copied out and run without the state mutex held. It can therefore call back into
    // the FakeHost, for example to remove this device before the checks below run.
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard lock(state_->mutex);
      hook = state_->build_hook;
    }
    if (hook) hook(device_id_);

    // The checks run in this order, so a removed device reports gone before a build error is
    // reported. Likewise, a missing data callback is reported before an unplayable config.
    std::lock_guard lock(state_->mutex);
    const FakeDeviceSpec* device = state_->find_device(device_id_);
    if (device == nullptr) return core::fail(gone_text(device_id_));
    if (device->build_error) return core::fail(*device->build_error);
    if (!on_data) return core::fail("a stream needs a data callback");
    if (!plays(*device, config)) {
      return core::fail(fmt::format("fake device {} does not play {} channels at {} Hz",
                                    device_id_, config.channels, config.sample_rate_hz));
    }
    // The record is shared by the state's stream list and by the returned stream, whose destructor
    // takes it back out of the list.
    auto record = std::make_shared<FakeStreamRecord>(next_stream_id(), device_id_, follows_default_,
                                                     config, std::move(on_data), std::move(on_error));
    state_->streams.push_back(record);
    ++state_->streams_built;
    return std::unique_ptr<Stream>(std::make_unique<FakeStream>(state_, std::move(record)));
  }

 private:
  std::shared_ptr<FakeHostState> state_;
  std::string device_id_;
  bool follows_default_;
};

// Returns null when no default is scripted or when the scripted id names no device.
// follows_default is passed on to every stream the returned device builds.
std::unique_ptr<Device> default_device_of(const std::shared_ptr<FakeHostState>& state,
                                          bool follows_default) {
  std::lock_guard lock(state->mutex);
  if (!state->default_device_id) return nullptr;
  if (state->find_device(*state->default_device_id) == nullptr) return nullptr;
  return std::make_unique<FakeDevice>(state, *state->default_device_id, follows_default);
}

// Every listed handle has follows_default set to false. A scripted list_error fails the whole
// list.
core::Result<std::vector<std::unique_ptr<Device>>> devices_of(
    const std::shared_ptr<FakeHostState>& state) {
  std::lock_guard lock(state->mutex);
  if (state->list_error) return core::fail(*state->list_error);
  std::vector<std::unique_ptr<Device>> list;
  list.reserve(state->devices.size());
  for (const FakeDeviceSpec& device : state->devices) {
    list.push_back(std::make_unique<FakeDevice>(state, device.device_id, false));
  }
  return list;
}

// What make_host hands to the code under test.
class FakeHostView final : public Host {
 public:
  // The view shares the state itself rather than the FakeHost, so it keeps working after the
  // FakeHost is destroyed.
  explicit FakeHostView(std::shared_ptr<FakeHostState> state) : state_(std::move(state)) {}
  std::string_view name() const override { return kFakeHostName; }
  std::unique_ptr<Device> default_device() override { return default_device_of(state_, false); }
  std::unique_ptr<Device> system_default_device() override {
    return default_device_of(state_, true);
  }
  core::Result<std::vector<std::unique_ptr<Device>>> devices() override {
    return devices_of(state_);
  }

 private:
  std::shared_ptr<FakeHostState> state_;
};

}  // namespace

FakeHost::FakeHost() : state_(std::make_shared<FakeHostState>()) {}
FakeHost::~FakeHost() = default;

std::unique_ptr<Host> FakeHost::make_host() const { return std::make_unique<FakeHostView>(state_); }

std::string_view FakeHost::name() const { return kFakeHostName; }
std::unique_ptr<Device> FakeHost::default_device() { return default_device_of(state_, false); }
std::unique_ptr<Device> FakeHost::system_default_device() { return default_device_of(state_, true); }
core::Result<std::vector<std::unique_ptr<Device>>> FakeHost::devices() {
  return devices_of(state_);
}

// Replaces the whole list without checking ids. If two specs share an id, lookups use the first
// one.
void FakeHost::set_devices(std::vector<FakeDeviceSpec> devices) {
  std::lock_guard lock(state_->mutex);
  state_->devices = std::move(devices);
}

// A spec with the same id is replaced in place and keeps its position; otherwise the new spec is
// appended.
void FakeHost::add_device(FakeDeviceSpec device) {
  std::lock_guard lock(state_->mutex);
  const auto it = std::ranges::find(state_->devices, device.device_id, &FakeDeviceSpec::device_id);
  if (it != state_->devices.end()) {
    *it = std::move(device);
  } else {
    state_->devices.push_back(std::move(device));
  }
}

// Returns true when at least one spec was erased. Existing stream records stay in place, but later
// name, config and build calls on that id report the device gone.
bool FakeHost::remove_device(std::string_view device_id) {
  std::lock_guard lock(state_->mutex);
  return std::erase_if(state_->devices, [&](const FakeDeviceSpec& device) {
           return device.device_id == device_id;
         }) > 0;
}

void FakeHost::set_default_device(std::optional<std::string> device_id) {
  std::lock_guard lock(state_->mutex);
  state_->default_device_id = std::move(device_id);
}

void FakeHost::fail_device_list(std::optional<std::string> text) {
  std::lock_guard lock(state_->mutex);
  state_->list_error = std::move(text);
}

void FakeHost::set_build_hook(std::function<void(std::string_view device_id)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->build_hook = std::move(hook);
}

std::vector<FakeStreamInfo> FakeHost::streams() const {
  std::lock_guard lock(state_->mutex);
  std::vector<FakeStreamInfo> infos;
  infos.reserve(state_->streams.size());
  for (const auto& record : state_->streams) {
    infos.push_back(
        {record->id, record->device_id, record->config, record->started, record->follows_default});
  }
  return infos;
}

std::optional<FakeStreamInfo> FakeHost::latest_stream() const {
  auto all = streams();
  if (all.empty()) return std::nullopt;
  return std::move(all.back());
}

std::size_t FakeHost::streams_built() const {
  std::lock_guard lock(state_->mutex);
  return state_->streams_built;
}

core::Result<std::vector<float>> FakeHost::pump(StreamId stream, std::size_t frames,
                                                std::optional<std::uint16_t> channels) {
  // Without an explicit channel count, the stream's configured count is used. For 256 frames of a
  // 2-channel stream, the buffer holds 512 zeroed samples.
  std::uint16_t count = 0;
  if (channels) {
    count = *channels;
  } else {
    std::lock_guard lock(state_->mutex);
    const auto record = state_->find_stream(stream);
    if (!record) return core::fail(stream_gone_text(stream));
    count = record->config.channels;
  }
  std::vector<float> samples(frames * count, 0.0F);
  if (auto pumped = pump_into(stream, samples, count); !pumped) {
    return core::fail(std::move(pumped).error());
  }
  return samples;
}

core::Status FakeHost::pump_into(StreamId stream, std::span<float> samples,
                                 std::uint16_t channels) {
  // Rejects 0 channels and any buffer that is not a whole number of frames, such as 5 samples at 2
  // channels.
  if (channels == 0 || samples.size() % channels != 0) {
    return core::fail(fmt::format("cannot pump {} samples as frames of {} channels",
                                  samples.size(), channels));
  }
  // The record is found under the state mutex, which is released before the callback runs, so the
  // callback may call into the host.
  std::shared_ptr<FakeStreamRecord> record;
  {
    std::lock_guard lock(state_->mutex);
    record = state_->find_stream(stream);
    if (!record) return core::fail(stream_gone_text(stream));
    if (!record->started) {
      return core::fail(
          fmt::format("fake stream {} is not started", static_cast<std::uint64_t>(stream)));
    }
  }
  std::lock_guard lock(record->callback_mutex);
  // An empty on_data means the stream was destroyed after it was found above.
  if (!record->on_data) return core::fail(stream_gone_text(stream));
  record->on_data(samples, channels);
  return {};
}

// Unlike pump_into, this does not require the stream to be started. On a live stream with no error
// callback, it succeeds and does nothing.
core::Status FakeHost::raise_error(StreamId stream, std::string text) {
  const auto record = live_record(stream);
  if (!record) return core::fail(stream_gone_text(stream));
  std::lock_guard lock(record->callback_mutex);
  if (!record->on_data) return core::fail(stream_gone_text(stream));
  if (record->on_error) record->on_error(StreamError{stream, std::move(text)});
  return {};
}

// Only stores the text, which reaches on_error when the FakeStream is destroyed. A later call
// replaces an earlier text.
core::Status FakeHost::raise_error_on_drop(StreamId stream, std::string text) {
  const auto record = live_record(stream);
  if (!record) return core::fail(stream_gone_text(stream));
  std::lock_guard lock(record->callback_mutex);
  if (!record->on_data) return core::fail(stream_gone_text(stream));
  record->error_on_drop = std::move(text);
  return {};
}

// Returns a shared_ptr so that the record outlives the state mutex while callback_mutex is taken.
std::shared_ptr<FakeStreamRecord> FakeHost::live_record(StreamId stream) const {
  std::lock_guard lock(state_->mutex);
  return state_->find_stream(stream);
}

}  // namespace mirelon::engine::output
