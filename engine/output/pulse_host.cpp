#include "engine/output/pulse_host.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "engine/output/device_id.h"
#include "engine/output/pulse_connection.h"
#include "engine/output/pulse_queries.h"
#include "engine/output/pulse_stream.h"

namespace mirelon::engine::output {
namespace {

constexpr std::string_view kPulseHostName = "pulse";
// The server resamples any rate it supports; the range says so, and still
// holds the sink's own rate however odd it is.
constexpr std::uint32_t kPulseMinRateHz = 8000;

// A sink as it was when the host listed it. Streams connect to it by name,
// or, for the server's default, connect where the server routes them and
// start on this sink.
class PulseDevice final : public Device {
 public:
  PulseDevice(SinkSnapshot sink, PulseRouting routing, std::shared_ptr<RealtimeRequests> realtime)
      : sink_(std::move(sink)), routing_(routing), realtime_(std::move(realtime)) {}

  core::Result<std::string> id() const override {
    return format_device_id(kPulseHostName, sink_.name);
  }
  core::Result<std::string> name() const override {
    if (sink_.description.empty()) return core::fail("the sink has no description");
    return sink_.description;
  }
  core::Result<std::vector<ConfigRange>> supported_configs() const override {
    return std::vector<ConfigRange>{{SampleFormat::F32, sink_.spec.channels,
                                     std::min(kPulseMinRateHz, sink_.spec.rate),
                                     std::max<std::uint32_t>(PA_RATE_MAX, sink_.spec.rate)}};
  }
  core::Result<DeviceConfig> default_config() const override {
    return DeviceConfig{SampleFormat::F32, sink_.spec.channels, sink_.spec.rate};
  }
  core::Result<std::unique_ptr<Stream>> build_stream(const StreamConfig& config,
                                                     DataCallback on_data,
                                                     ErrorCallback on_error) override {
    return PulseStream::open(sink_, routing_, config, std::move(on_data), std::move(on_error),
                             *realtime_);
  }

 private:
  SinkSnapshot sink_;
  PulseRouting routing_;
  std::shared_ptr<RealtimeRequests> realtime_;
};

class PulseHost final : public Host {
 public:
  PulseHost(std::unique_ptr<PulseConnection> connection, std::shared_ptr<RealtimeRequests> realtime)
      : connection_(std::move(connection)), realtime_(std::move(realtime)) {}

  std::string_view name() const override { return kPulseHostName; }

  std::unique_ptr<Device> default_device() override {
    std::lock_guard guard(mutex_);
    if (!reconnect()) return nullptr;
    PulseConnection::Lock lock(*connection_);
    auto sink = default_sink();
    if (!sink) return nullptr;
    return std::make_unique<PulseDevice>(std::move(*sink), PulseRouting::NamedSink, realtime_);
  }

  std::unique_ptr<Device> system_default_device() override {
    std::lock_guard guard(mutex_);
    if (!reconnect()) return nullptr;
    PulseConnection::Lock lock(*connection_);
    // libpulse starts a stream that names no sink on PULSE_SINK's sink when
    // that is set: the device describes where the stream will start. A
    // PULSE_SINK that names no sink fails the stream's open, as it does for
    // every client; the device then describes the server's default.
    std::optional<SinkSnapshot> sink;
    if (const char* chosen = std::getenv(kPulseSinkVariable); chosen != nullptr && *chosen != '\0') {
      if (auto found = find_sink(*connection_, chosen); found && found->has_value()) {
        sink = std::move(**found);
      }
    }
    if (!sink) sink = default_sink();
    if (!sink) return nullptr;
    return std::make_unique<PulseDevice>(std::move(*sink), PulseRouting::ServerDefault, realtime_);
  }

  core::Result<std::vector<std::unique_ptr<Device>>> devices() override {
    std::lock_guard guard(mutex_);
    if (auto connected = reconnect(); !connected) return core::fail(std::move(connected).error());
    PulseConnection::Lock lock(*connection_);
    auto sinks = list_sinks(*connection_);
    if (!sinks) return core::fail(std::move(sinks).error());
    std::vector<std::unique_ptr<Device>> list;
    list.reserve(sinks->size());
    for (SinkSnapshot& sink : *sinks) {
      list.push_back(std::make_unique<PulseDevice>(std::move(sink), PulseRouting::NamedSink, realtime_));
    }
    return list;
  }

 private:
  // mutex_ and the connection's lock held. The server's default sink; none
  // when it has none or cannot tell.
  std::optional<SinkSnapshot> default_sink() {
    auto name = default_sink_name(*connection_);
    if (!name || name->empty()) return std::nullopt;
    auto sink = find_sink(*connection_, *name);
    if (!sink || !sink->has_value()) return std::nullopt;
    return std::move(**sink);
  }

  // mutex_ held. A server that restarted (or a PipeWire session that came
  // back) is reached again on the next query instead of never.
  core::Status reconnect() {
    if (connection_) {
      PulseConnection::Lock lock(*connection_);
      if (connection_->ready()) return {};
    }
    connection_.reset();
    auto fresh = PulseConnection::open("pulse-devices", kPulseTimeout);
    if (!fresh) return core::fail(std::move(fresh).error());
    connection_ = std::move(fresh).value();
    return {};
  }

  std::mutex mutex_;  // one query at a time; guards connection_
  std::unique_ptr<PulseConnection> connection_;
  const std::shared_ptr<RealtimeRequests> realtime_;
};

}  // namespace

core::Result<std::unique_ptr<Host>> open_pulse_host(std::chrono::milliseconds timeout,
                                                    std::shared_ptr<RealtimeRequests> realtime) {
  auto connection = PulseConnection::open("pulse-devices", timeout);
  if (!connection) return core::fail(std::move(connection).error());
  return std::unique_ptr<Host>(
      std::make_unique<PulseHost>(std::move(connection).value(), std::move(realtime)));
}

}  // namespace mirelon::engine::output
