/*
 * Implements the null host: a stateless device whose id, name, configurations and default are
 * fixed constants, and a host that hands out a fresh NullDevice as its default, its system default
 * and the only entry of its device list. build_stream checks a request against that fixed range,
 * then hands the data callback to a NullStream, which does the pacing.
 */
#include "engine/output/null_host.h"

#include <fmt/format.h>

#include "engine/output/device_id.h"
#include "engine/output/null_stream.h"

namespace mirelon::engine::output {
namespace {

constexpr std::string_view kNullHostName = "null";
constexpr std::string_view kNullDeviceId = "default";
constexpr std::string_view kNullDeviceName = "Null output (silent)";
// supported_configs, default_config and build_stream all use this one channel count, so a request
// for any other count is refused.
constexpr std::uint16_t kNullChannels = 2;
constexpr std::uint32_t kNullDefaultRateHz = 48000;
constexpr std::uint32_t kNullMinRateHz = 8000;
constexpr std::uint32_t kNullMaxRateHz = 192000;

class NullDevice final : public Device {
 public:
  core::Result<std::string> id() const override {
    return format_device_id(kNullHostName, kNullDeviceId);
  }
  core::Result<std::string> name() const override { return std::string(kNullDeviceName); }
  core::Result<std::vector<ConfigRange>> supported_configs() const override {
    return std::vector<ConfigRange>{
        {SampleFormat::F32, kNullChannels, kNullMinRateHz, kNullMaxRateHz}};
  }
  core::Result<DeviceConfig> default_config() const override {
    return DeviceConfig{SampleFormat::F32, kNullChannels, kNullDefaultRateHz};
  }

  core::Result<std::unique_ptr<Stream>> build_stream(const StreamConfig& config,
                                                     DataCallback on_data,
                                                     ErrorCallback /*on_error*/) override {
    // A virtual device is never lost, so the error callback is never needed.
    if (!on_data) return core::fail("a stream needs a data callback");
    // Both rate bounds are inclusive: 2 channels at 8000 or 192000 Hz build, while 1 channel at
    // 48000 Hz or 2 channels at 4000 Hz fail with the message below.
    if (config.channels != kNullChannels || config.sample_rate_hz < kNullMinRateHz ||
        config.sample_rate_hz > kNullMaxRateHz) {
      return core::fail(fmt::format("the null output does not play {} channels at {} Hz",
                                    config.channels, config.sample_rate_hz));
    }
    // The stream takes the data callback, but nothing calls it until start runs.
    return std::unique_ptr<Stream>(std::make_unique<NullStream>(config, std::move(on_data)));
  }
};

class NullHost final : public Host {
 public:
  std::string_view name() const override { return kNullHostName; }
  std::unique_ptr<Device> default_device() override { return std::make_unique<NullDevice>(); }
  // Its one device is the whole system: there is nowhere else to follow.
  std::unique_ptr<Device> system_default_device() override { return std::make_unique<NullDevice>(); }
  core::Result<std::vector<std::unique_ptr<Device>>> devices() override {
    std::vector<std::unique_ptr<Device>> list;
    // The list always holds exactly one device, and this call never fails.
    list.push_back(std::make_unique<NullDevice>());
    return list;
  }
};

}  // namespace

std::unique_ptr<Host> make_null_host() { return std::make_unique<NullHost>(); }

}  // namespace mirelon::engine::output
