/*
 * Plays one period of audio again and again on a PulseAudio sink. start opens a connection and
 * creates a float stream. It connects the stream with the engine's target latency and minimum
 * request, and waits until the stream has left CREATING. From then on, on_write fills each server
 * request from the period, wrapping at its end. next_sample_ is touched only in on_write, on the
 * connection's mainloop thread. The destructor detaches that callback under the connection lock
 * before freeing the stream, and frees the connection last.
 */
#include "bench/engine/glitch_under_load/witness_player.h"

#include <algorithm>

#include "bench/engine/glitch_under_load/sine_song.h"
#include "engine/output/pulse_stream.h"

namespace mirelon::bench {

using engine::output::PulseConnection;

core::Result<std::unique_ptr<WitnessPlayer>> WitnessPlayer::start(const std::string& sink_name,
                                                                  std::vector<float> period) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<WitnessPlayer> player(new WitnessPlayer(std::move(period)));
  auto connection = PulseConnection::open("witness-out", engine::output::kPulseTimeout);
  if (!connection) return core::fail(std::move(connection).error());
  player->connection_ = std::move(connection).value();

  PulseConnection::Lock lock(*player->connection_);
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kSongRateHz, kSongChannels};
  player->stream_.reset(pa_stream_new(player->connection_->context(), "glitch_under_load witness", &spec, nullptr));
  pa_stream* stream = player->stream_.get();
  if (stream == nullptr) return core::fail("witness stream: " + player->connection_->error_text());
  // The callback is in place before connecting, so no request arrives with nothing to answer it.
  pa_stream_set_write_callback(stream, &WitnessPlayer::on_write, player.get());
  pa_buffer_attr attributes{};
  // The all-ones value lets the server choose maxlength, prebuf and fragsize.
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(engine::output::kPulseTargetLatency.count()), &spec));
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(engine::output::kPulseMinimumRequest.count()), &spec));
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  if (pa_stream_connect_playback(stream, sink_name.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) <
      0) {
    return core::fail("witness on " + sink_name + ": " + player->connection_->error_text());
  }
  // The wait ends on any state past CREATING; FAILED and TERMINATED are caught by the READY check
  // below.
  const auto outcome = player->connection_->wait([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; },
                                                 engine::output::kPulseTimeout);
  if (outcome != PulseConnection::WaitOutcome::Done || pa_stream_get_state(stream) != PA_STREAM_READY) {
    return core::fail("witness on " + sink_name + ": " + player->connection_->error_text());
  }
  return player;
}

WitnessPlayer::~WitnessPlayer() {
  if (!connection_) return;
  {
    PulseConnection::Lock lock(*connection_);
    // Clearing the callback first keeps a late request from reaching a player half destroyed.
    if (stream_) pa_stream_set_write_callback(stream_.get(), nullptr, nullptr);
    stream_.reset();
  }
  // The connection outlives the stream and the lock scope, since both depend on it.
  connection_.reset();
}

void WitnessPlayer::on_write(pa_stream* stream, std::size_t bytes, void* self_pointer) {
  auto* self = static_cast<WitnessPlayer*>(self_pointer);
  std::size_t samples = bytes / sizeof(float);
  // Rounds down to whole frames, so left and right stay in step: 1001 samples become 1000.
  samples -= samples % kSongChannels;
  while (samples > 0) {
    // Example: with a 96000-sample period, next_sample_ 95000 and 2048 samples asked, 1000 are
    // written up to the end. The rest, 1048, then start from 0.
    const std::size_t run = std::min(samples, self->period_.size() - self->next_sample_);
    if (pa_stream_write(stream, self->period_.data() + self->next_sample_, run * sizeof(float), nullptr, 0,
                        PA_SEEK_RELATIVE) < 0) {
      // On a failed write the rest of the request is left unwritten, and next_sample_ stays after
      // the last run that went through.
      return;
    }
    self->next_sample_ = (self->next_sample_ + run) % self->period_.size();
    samples -= run;
  }
}

}  // namespace mirelon::bench
