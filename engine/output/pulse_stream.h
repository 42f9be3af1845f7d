#pragma once
// A playback stream to one named sink, or to wherever the server routes it,
// on a server connection of its own: its mainloop thread, "pulse-audio-out",
// is the stream's real-time thread and runs nothing else, so listing devices
// on the host's connection never delays a buffer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/output/output.h"
#include "engine/output/pulse_buffer_growth.h"
#include "engine/output/pulse_connection.h"
#include "engine/output/pulse_queries.h"
#include "engine/output/realtime_priority.h"

namespace mirelon::engine::output {

// The server's default buffer of about 2 s would delay every transport
// command by as much; 30 ms keeps the latency of a stage monitor without
// underruns on an ordinary desktop, and grows (pulse_buffer_growth.h) when
// the server lets the stream run dry. With the latency adjusted, the server
// keeps (30 - 2 x 5) / 2 = 10 ms of it in the sink: 441 frames at 44.1 kHz,
// 480 at 48 kHz, a whole number of microseconds at both. With 10 ms requests
// the sink's share was 5 ms, 220.5 frames at 44.1 kHz, and the null sink,
// whose clock adds up the microseconds of each period it plays rounded down,
// ran about 150 ppm fast there, and the song's position with it.
inline constexpr std::chrono::microseconds kPulseTargetLatency{30000};
inline constexpr std::chrono::microseconds kPulseMinimumRequest{5000};

// The variable with which a user points libpulse's clients at a sink of
// their choice instead of the server's default.
inline constexpr const char* kPulseSinkVariable = "PULSE_SINK";

// Where a stream plays.
enum class PulseRouting : std::uint8_t {
  // On its sink only: when the sink goes away the server ends the stream
  // instead of moving it elsewhere, so the loss reaches the engine, which
  // decides where to play next.
  NamedSink,
  // Where the server routes a stream that names no sink: PULSE_SINK's sink
  // when that is set, else the server's default, which the stream follows
  // when it changes; a removed sink's stream moves to the next default.
  ServerDefault,
};

// What a stream's buffer is now and how it got there.
struct PulseBufferReport {
  std::chrono::microseconds target{};  // the whole buffer the stream asks for
  // The part of it the server keeps in the stream's own queue, as the server
  // last confirmed it (pa_stream_get_buffer_attr's tlength).
  std::uint32_t queue_bytes = 0;
  // Times the server let it run dry while it played (past the first buffer
  // of each start), and how many of them grew the target.
  std::uint32_t underruns = 0;
  std::uint32_t growths = 0;
  // The server plays the stream: it said so, and has not let it run dry since.
  bool playing = false;
};

class PulseStream final : public Stream {
 public:
  // Any thread; blocks (bounded) while it connects to the server and the
  // sink, and while `realtime` is asked for real-time scheduling of the
  // stream's thread (refused, the stream plays at normal priority). The
  // stream is corked and fed silence until start. `sink` is the sink it
  // plays on, or for ServerDefault the one it is expected to start on: its
  // channel map is the stream's.
  static core::Result<std::unique_ptr<Stream>> open(const SinkSnapshot& sink,
                                                    PulseRouting routing,
                                                    const StreamConfig& config,
                                                    DataCallback on_data,
                                                    ErrorCallback on_error,
                                                    RealtimeRequests& realtime);
  // Any thread; waits for a running callback, then stops the mainloop thread.
  ~PulseStream() override;
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  StreamId id() const override { return id_; }
  // Any thread; waits (bounded) for the server to uncork the stream.
  core::Status start() override;
  // Any thread but the stream's own; takes the mainloop lock, so it waits
  // for a running callback.
  PulseBufferReport buffer_report() const;

 private:
  PulseStream(std::string target, std::uint16_t channels, DataCallback on_data,
              ErrorCallback on_error);
  core::Status connect(const SinkSnapshot& sink, PulseRouting routing, const StreamConfig& config,
                       RealtimeRequests& realtime);

  // libpulse callbacks, on the mainloop thread with its lock held.
  static void on_state(pa_stream* stream, void* self);
  static void on_write(pa_stream* stream, std::size_t bytes, void* self);
  static void on_started(pa_stream* stream, void* self);
  static void on_underflow(pa_stream* stream, void* self);
  void write(pa_stream* stream, std::size_t bytes);
  void grow(pa_stream* stream, const PulseBufferGrowth::Step& step);

  const StreamId id_;
  const std::string target_;  // where it plays, for error texts
  const std::uint16_t channels_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  std::vector<float> buffer_;  // rendered into, then copied to the server
  std::unique_ptr<PulseConnection> connection_;
  PulseStreamPtr stream_;

  // Guarded by the mainloop lock.
  bool established_ = false;  // reached the ready state: losing it now is a loss
  bool started_ = false;      // the data callback may run
  bool lost_ = false;         // the loss was reported
  PulseBufferGrowth growth_{kPulseTargetLatency};
};

}  // namespace mirelon::engine::output
