/*
 * Opens its own connection to the sound server, creates a float32 record stream on a sink's
 * ".monitor" source, and appends every fragment the server delivers to an in-memory vector. start
 * builds and connects the stream under the connection's lock, then waits, bounded by the timeout,
 * for the stream to leave the creating state. on_read runs on the mainloop thread and drains all
 * readable data. finish and the destructor clear the read callback under that same lock before
 * freeing the stream, so no read can reach a recorder that is being torn down.
 */
#include "tests/engine/output/monitor_recorder.h"

#include <cstring>


namespace mirelon::test {

using engine::output::PulseConnection;

core::Result<std::unique_ptr<MonitorRecorder>> MonitorRecorder::start(const std::string& sink_name,
                                                                      double expected_seconds) {
  std::unique_ptr<MonitorRecorder> recorder(new MonitorRecorder());
  auto connection = PulseConnection::open("test-record", engine::output::kPulseTimeout);
  if (!connection) return core::fail(std::move(connection).error());
  recorder->connection_ = std::move(connection).value();
  // Reserved up front, so that the recording rarely moves while it grows.
  recorder->samples_.reserve(static_cast<std::size_t>(expected_seconds * kMonitorRateHz) * kMonitorChannels);

  PulseConnection::Lock lock(*recorder->connection_);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kMonitorRateHz, kMonitorChannels};
  recorder->stream_.reset(pa_stream_new(recorder->connection_->context(), "monitor record", &spec, nullptr));
  pa_stream* stream = recorder->stream_.get();
  if (stream == nullptr) return core::fail("record stream: " + recorder->connection_->error_text());
  pa_stream_set_read_callback(stream, &MonitorRecorder::on_read, recorder.get());
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);  // the server's largest
  // Each fragment holds 100 ms of audio: at 48000 Hz stereo float that is 4800 frames of 8 bytes,
  // or 38400 bytes.
  attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(100000, &spec));
  const std::string monitor = sink_name + ".monitor";
  if (pa_stream_connect_record(stream, monitor.c_str(), &attributes, PA_STREAM_NOFLAGS) < 0) {
    return core::fail("record " + monitor + ": " + recorder->connection_->error_text());
  }
  const auto outcome = recorder->connection_->wait(
      [stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; }, engine::output::kPulseTimeout);
  // The wait ends on any state other than creating, so a failed or terminated stream also ends it;
  // only READY counts as success.
  if (outcome != PulseConnection::WaitOutcome::Done || pa_stream_get_state(stream) != PA_STREAM_READY) {
    return core::fail("record " + monitor + ": " + recorder->connection_->error_text());
  }
  return recorder;
}

MonitorRecorder::~MonitorRecorder() {
  if (!connection_) return;
  {
    PulseConnection::Lock lock(*connection_);
    if (stream_) pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
    stream_.reset();
  }
  connection_.reset();
}

std::vector<float> MonitorRecorder::finish() {
  PulseConnection::Lock lock(*connection_);
  if (stream_) pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
  stream_.reset();
  return std::move(samples_);
}

void MonitorRecorder::on_read(pa_stream* stream, std::size_t /*bytes*/, void* self_pointer) {
  auto* self = static_cast<MonitorRecorder*>(self_pointer);
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_readable_size(stream) > 0) {
    // A failed peek or an empty fragment stops this drain; the next read callback picks up
    // whatever is still readable.
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    const std::size_t count = bytes / sizeof(float);
    if (data == nullptr) {
      self->hole_bytes_ += bytes;
      // A hole becomes silence of the same length, so later samples keep their place in time and
      // damaged() reports the gap.
      self->samples_.insert(self->samples_.end(), count, 0.0F);
    } else {
      const std::size_t old_size = self->samples_.size();
      self->samples_.resize(old_size + count);
      std::memcpy(self->samples_.data() + old_size, data, count * sizeof(float));
    }
    // Each peek, hole or not, needs a drop to move past the fragment; without it the loop would
    // peek the same data forever.
    pa_stream_drop(stream);
  }
}

}  // namespace mirelon::test
