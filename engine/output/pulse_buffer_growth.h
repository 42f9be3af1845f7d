#pragma once
// When a pulse stream's buffer grows. It starts small for a short path from
// a fader to the ear; when the sound server lets it run dry while it plays
// (its main thread, which relays every request, waited for a CPU on a busy
// machine), the stream asks for a buffer that would have bridged that stall,
// so the next one of the same length is not heard. It never shrinks: a new
// stream starts small again.

#include <chrono>
#include <cstdint>
#include <optional>

namespace mirelon::engine::output {

// The most a stream grows to. It is how late a fader, a mute or a seek is
// heard, and how far the song's position (the frames handed over) runs ahead
// of the sound. Sound up to about 125 ms behind the picture goes unnoticed
// (ITU-R BT.1359), so the page's playhead still looks in time with what is
// heard. It bridges stalls of about 50 ms even where the sink cannot rewind
// (see kPulseStallFactor), nearly twice that where it can.
inline constexpr std::chrono::microseconds kPulseLatencyCap{110000};
// Targets grow by whole 20 ms: 10 ms more in the sink and 10 more in the
// stream's queue, so that the sink's share stays a whole number of frames and
// of microseconds at 44.1 and 48 kHz (pulse_stream.h says why it must).
inline constexpr std::chrono::microseconds kPulseTargetGrain{20000};
// Each step multiplies the target by 3/2, rounded up to the grain:
// 30, 50, 90, then the cap.
inline constexpr int kPulseGrowthNumerator = 3;
inline constexpr int kPulseGrowthDenominator = 2;
// Under PA_STREAM_ADJUST_LATENCY the server keeps about half of the target
// in the sink, which it renders ahead in blocks; a sink that cannot rewind
// (a null sink without rewinds, Bluetooth, PipeWire) has played those blocks
// before a stall ends, so only the stream's own half bridges it.
inline constexpr int kPulseStallFactor = 2;
// Added to a stall before it is doubled: the request in flight and a
// scheduling slip on either side.
inline constexpr std::chrono::microseconds kPulseStallMargin{10000};

// Mainloop thread only (with its lock); never blocks, never allocates.
class PulseBufferGrowth {
 public:
  using Clock = std::chrono::steady_clock;

  // How one growth came about.
  struct Step {
    std::chrono::microseconds from{};
    std::chrono::microseconds to{};
    std::chrono::microseconds stall{};  // the longest wait for the server's requests
  };

  // Targets are `initial_target` and whole grains more.
  explicit PulseBufferGrowth(std::chrono::microseconds initial_target)
      : initial_target_(initial_target), target_(initial_target) {}

  // The server asked for data while the stream was started.
  void request(Clock::time_point now);
  // The server began to play the stream: after it was uncorked, or after it
  // ran dry and was filled again.
  void started(Clock::time_point now);
  // The server let the stream run dry. The target to ask for now, or nothing:
  // before the server said it plays (the start-up prebuffering, or a stream
  // that ran dry already and has not played since), within the first buffer
  // it played since (a start whose first blocks the sink took at a larger
  // size or late, or the tail of the stall just counted), or at the cap.
  std::optional<Step> underflow(Clock::time_point now);

  std::chrono::microseconds target() const { return target_; }
  bool playing() const { return playing_; }
  // Underflows that counted, and how many of them grew the target.
  std::uint32_t underruns() const { return underruns_; }
  std::uint32_t growths() const { return growths_; }

 private:
  std::chrono::microseconds initial_target_;
  std::chrono::microseconds target_;
  bool playing_ = false;
  Clock::time_point started_at_{};
  std::optional<Clock::time_point> last_request_;
  Clock::duration longest_gap_{};  // between requests, since the server last said it plays
  std::uint32_t underruns_ = 0;
  std::uint32_t growths_ = 0;
};

}  // namespace mirelon::engine::output
