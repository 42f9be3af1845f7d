#include "engine/output/pulse_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <span>

#include "core/base/diagnostics.h"

namespace mirelon::engine::output {
namespace {

// The render buffer; a larger request is rendered in several calls.
constexpr std::size_t kRenderChunkFrames = 4096;

struct StartAck {
  int success = 0;
};

void on_start_ack(pa_stream* /*stream*/, int success, void* ack) {
  static_cast<StartAck*>(ack)->success = success;
}

std::uint32_t usec_to_bytes(std::chrono::microseconds duration, const pa_sample_spec& spec) {
  return static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(duration.count()), &spec));
}

double milliseconds(std::chrono::microseconds duration) {
  return static_cast<double>(duration.count()) / 1000.0;
}

// How error texts name where a stream plays.
std::string target_text(const SinkSnapshot& sink, PulseRouting routing) {
  if (routing == PulseRouting::NamedSink) return sink.name;
  const char* chosen = std::getenv(kPulseSinkVariable);
  if (chosen != nullptr && *chosen != '\0') return fmt::format("{}'s sink {}", kPulseSinkVariable, chosen);
  return "the server's default sink";
}

}  // namespace

core::Result<std::unique_ptr<Stream>> PulseStream::open(const SinkSnapshot& sink,
                                                        PulseRouting routing,
                                                        const StreamConfig& config,
                                                        DataCallback on_data,
                                                        ErrorCallback on_error,
                                                        RealtimeRequests& realtime) {
  if (!on_data) return core::fail("a stream needs a data callback");
  std::unique_ptr<PulseStream> stream(new PulseStream(target_text(sink, routing), config.channels,
                                                      std::move(on_data), std::move(on_error)));
  if (auto connected = stream->connect(sink, routing, config, realtime); !connected) {
    return core::fail(std::move(connected).error());
  }
  return std::unique_ptr<Stream>(std::move(stream));
}

PulseStream::PulseStream(std::string target, std::uint16_t channels, DataCallback on_data,
                         ErrorCallback on_error)
    : id_(next_stream_id()),
      target_(std::move(target)),
      channels_(channels),
      on_data_(std::move(on_data)),
      on_error_(std::move(on_error)),
      buffer_(kRenderChunkFrames * channels, 0.0F) {}

PulseStream::~PulseStream() {
  if (!connection_) return;
  std::uint32_t underruns = 0;
  std::uint32_t growths = 0;
  std::chrono::microseconds target{};
  {
    PulseConnection::Lock lock(*connection_);
    underruns = growth_.underruns();
    growths = growth_.growths();
    target = growth_.target();
    stream_.reset();
  }
  connection_.reset();
  // The first growth said so when it came; the rest only in this count.
  if (underruns <= 1) return;
  try {
    core::diagnostic(fmt::format(
        "[native-audio] the sound server let the stream to {} run dry {} times while it played; "
        "its buffer grew {} times, to {:g} ms",
        target_, underruns, growths, milliseconds(target)));
  } catch (...) {
    // Out of memory for the text: a destructor must not throw.
  }
}

core::Status PulseStream::connect(const SinkSnapshot& sink, PulseRouting routing,
                                  const StreamConfig& config, RealtimeRequests& realtime) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.sample_rate_hz,
                            static_cast<std::uint8_t>(std::min<unsigned>(config.channels, 255))};
  if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
    return core::fail(fmt::format("the sound server does not play {} channels at {} Hz",
                                  config.channels, config.sample_rate_hz));
  }
  // The sink's own channel map keeps channel i of the stream on channel i of
  // the device; a default map of the same count could be remixed.
  pa_channel_map map = sink.map;
  if (sink.spec.channels != spec.channels || !pa_channel_map_valid(&map)) {
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  }

  auto connection = PulseConnection::open("pulse-audio-out", kPulseTimeout);
  if (!connection) return core::fail(std::move(connection).error());
  connection_ = std::move(connection).value();
  // The mainloop thread renders; it gets real-time scheduling before its
  // first buffer, or plays at normal priority after one diagnostic.
  (void)request_realtime(realtime, connection_->mainloop_thread());

  PulseConnection::Lock lock(*connection_);
  stream_.reset(pa_stream_new(connection_->context(), "Mirelon", &spec, &map));
  if (!stream_) return core::fail("could not create a stream: " + connection_->error_text());
  pa_stream* stream = stream_.get();
  pa_stream_set_state_callback(stream, &PulseStream::on_state, this);
  pa_stream_set_write_callback(stream, &PulseStream::on_write, this);
  pa_stream_set_started_callback(stream, &PulseStream::on_started, this);
  pa_stream_set_underflow_callback(stream, &PulseStream::on_underflow, this);

  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = usec_to_bytes(kPulseTargetLatency, spec);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = usec_to_bytes(kPulseMinimumRequest, spec);
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  // Named, the stream must not move (see PulseRouting); without a name the
  // server routes it, and moves it as a desktop player's.
  const bool named = routing == PulseRouting::NamedSink;
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | (named ? PA_STREAM_DONT_MOVE : 0));
  if (pa_stream_connect_playback(stream, named ? sink.name.c_str() : nullptr, &attributes, flags,
                                 nullptr, nullptr) < 0) {
    return core::fail(
        fmt::format("could not play to {}: {}", target_, connection_->error_text()));
  }
  const auto outcome = connection_->wait(
      [stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; }, kPulseTimeout);
  if (outcome == PulseConnection::WaitOutcome::TimedOut) {
    return core::fail(fmt::format("could not play to {}: the sound server did not answer within {} s",
                                  target_, kPulseTimeout.count() / 1000));
  }
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    return core::fail(
        fmt::format("could not play to {}: {}", target_, connection_->error_text()));
  }
  established_ = true;
  return {};
}

core::Status PulseStream::start() {
  PulseConnection::Lock lock(*connection_);
  pa_stream* stream = stream_.get();
  if (lost_ || pa_stream_get_state(stream) != PA_STREAM_READY) {
    return core::fail(fmt::format("the stream to {} is lost", target_));
  }
  if (started_) return {};
  started_ = true;
  StartAck ack;
  if (auto done = connection_->finish(pa_stream_cork(stream, 0, &on_start_ack, &ack),
                                      "uncork the stream");
      !done) {
    return done;
  }
  if (ack.success == 0) return core::fail("uncork the stream: " + connection_->error_text());
  return {};
}

PulseBufferReport PulseStream::buffer_report() const {
  PulseConnection::Lock lock(*connection_);
  const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream_.get());
  return {growth_.target(), attributes != nullptr ? attributes->tlength : 0, growth_.underruns(),
          growth_.growths(), growth_.playing()};
}

void PulseStream::on_state(pa_stream* stream, void* self_pointer) {
  auto* self = static_cast<PulseStream*>(self_pointer);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->established_ &&
      !self->lost_) {
    self->lost_ = true;
    if (self->on_error_) {
      try {
        self->on_error_(StreamError{
            self->id_, fmt::format("lost the output to {}: {}", self->target_,
                                   self->connection_->error_text())});
      } catch (...) {
        // Out of memory for the text: the loss cannot be told, and a C
        // callback must not unwind.
      }
    }
  }
  self->connection_->signal();
}

void PulseStream::on_write(pa_stream* stream, std::size_t bytes, void* self) {
  static_cast<PulseStream*>(self)->write(stream, bytes);
}

void PulseStream::on_started(pa_stream* /*stream*/, void* self_pointer) {
  auto* self = static_cast<PulseStream*>(self_pointer);
  if (self->started_) self->growth_.started(PulseBufferGrowth::Clock::now());
}

void PulseStream::on_underflow(pa_stream* stream, void* self_pointer) {
  auto* self = static_cast<PulseStream*>(self_pointer);
  if (!self->started_) return;
  if (const auto step = self->growth_.underflow(PulseBufferGrowth::Clock::now())) {
    self->grow(stream, *step);
  }
}

// Outside the data callback: asking the server allocates, as libpulse does
// for every request, and the first growth writes its diagnostic here.
void PulseStream::grow(pa_stream* stream, const PulseBufferGrowth::Step& step) {
  const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
  if (spec == nullptr) return;
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = usec_to_bytes(step.to, *spec);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = usec_to_bytes(kPulseMinimumRequest, *spec);
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  // Nothing waits for the answer: libpulse keeps the attributes the server
  // grants, and a request that fails means a connection that is failing,
  // which the state callback reports.
  const PulseOperationPtr operation(pa_stream_set_buffer_attr(stream, &attributes, nullptr, nullptr));
  if (growth_.growths() != 1) return;
  try {
    core::diagnostic(fmt::format(
        "[native-audio] the sound server let the stream to {} run dry while it played, after "
        "{:.0f} ms without a request; its buffer grows from {:g} to {:g} ms (at most {:g} ms)",
        target_, milliseconds(step.stall), milliseconds(step.from), milliseconds(step.to),
        milliseconds(kPulseLatencyCap)));
  } catch (...) {
    // Out of memory for the text: a C callback must not unwind.
  }
}

void PulseStream::write(pa_stream* stream, std::size_t bytes) {
  const std::size_t frame_bytes = sizeof(float) * channels_;
  if (started_) growth_.request(PulseBufferGrowth::Clock::now());
  while (bytes >= frame_bytes) {
    const std::size_t frames = std::min(bytes / frame_bytes, kRenderChunkFrames);
    const std::span<float> samples(buffer_.data(), frames * channels_);
    if (started_) {
      on_data_(samples, channels_);
    } else {
      std::fill(samples.begin(), samples.end(), 0.0F);
    }
    if (pa_stream_write(stream, samples.data(), samples.size_bytes(), nullptr, 0,
                        PA_SEEK_RELATIVE) < 0) {
      return;
    }
    bytes -= samples.size_bytes();
  }
}

}  // namespace mirelon::engine::output
