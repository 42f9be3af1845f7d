#pragma once
// Counters and flags shared by the mixer (render thread), the stream thread
// and the engine. Every field is one atomic value read and written on its
// own, with no ordering between fields: a reader may see fields of different
// buffers (for example `jumps` already grown while `position` still holds the
// previous buffer's value), and nothing relies on their consistency.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirelon::core {

class MixerStatus {
 public:
  static constexpr std::size_t kOutputPeakChannels = 64;
  static constexpr std::size_t kLoopSlots = 4;

  // Any thread. Position, jumps and peaks 0, loop positions -1, no loop
  // sources, outgoing position -1, rates and channels 0, flags false.
  MixerStatus() noexcept;
  MixerStatus(const MixerStatus&) = delete;
  MixerStatus& operator=(const MixerStatus&) = delete;

  // --- Read by the engine. Any thread; never blocks. ---

  // The current song table's next frame after the last rendered buffer.
  std::uint64_t position() const noexcept { return position_.load(kRelaxed); }
  // Scheduled jumps performed since the status was made.
  std::uint64_t jumps() const noexcept { return jumps_.load(kRelaxed); }
  std::uint32_t sample_rate() const noexcept { return sample_rate_.load(kRelaxed); }
  // The last rendered buffer's channel count.
  std::uint32_t channels() const noexcept { return channels_.load(kRelaxed); }
  bool playing() const noexcept { return playing_.load(kRelaxed); }
  bool stream_active() const noexcept { return stream_active_.load(kRelaxed); }
  // The outgoing song table's position, -1 when there is none.
  std::int64_t outgoing_position() const noexcept { return outgoing_position_.load(kRelaxed); }
  std::uint64_t crossfade_token() const noexcept { return crossfade_token_.load(kRelaxed); }
  // Loop slot `slot`'s read position (-1 when empty) and the identity of its
  // audio (null when empty).
  std::int64_t loop_slot_position(std::size_t slot) const noexcept {
    return loop_positions_[slot].load(kRelaxed);
  }
  const void* loop_slot_source(std::size_t slot) const noexcept {
    return loop_sources_[slot].load(kRelaxed);
  }
  // Read position of the first loop slot that plays and is not stopping, else 0.
  std::uint64_t loop_position() const noexcept { return loop_position_.load(kRelaxed); }

  // Any thread except the render thread (allocates the answer); never blocks.
  // For each of the first min(channels(), 64) output channels, the absolute
  // peak since the previous call, each exchanged with 0.
  std::vector<float> take_output_peaks();

  // --- Written by the stream thread. Never blocks. ---

  void set_sample_rate(std::uint32_t rate) noexcept { sample_rate_.store(rate, kRelaxed); }
  void set_stream_active(bool active) noexcept { stream_active_.store(active, kRelaxed); }

  // --- Written by the render thread. Never blocks, locks or allocates. ---

  void set_position(std::uint64_t frame) noexcept { position_.store(frame, kRelaxed); }
  void add_jump() noexcept { jumps_.fetch_add(1, kRelaxed); }
  void set_channels(std::uint32_t channels) noexcept { channels_.store(channels, kRelaxed); }
  void set_playing(bool playing) noexcept { playing_.store(playing, kRelaxed); }
  void set_outgoing_position(std::int64_t frame) noexcept { outgoing_position_.store(frame, kRelaxed); }
  void set_crossfade_token(std::uint64_t token) noexcept { crossfade_token_.store(token, kRelaxed); }
  void set_loop_slot(std::size_t slot, std::int64_t position, const void* source) noexcept {
    loop_positions_[slot].store(position, kRelaxed);
    loop_sources_[slot].store(source, kRelaxed);
  }
  void set_loop_position(std::uint64_t frame) noexcept { loop_position_.store(frame, kRelaxed); }
  // Raises output channel `channel`'s stored peak to `peak` unless it already
  // holds more. `peak` is finite and above 0; `channel` is below 64.
  void merge_output_peak(std::size_t channel, float peak) noexcept;

 private:
  static constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

  // Peaks are kept as the bit patterns of non-negative floats, which order
  // like the floats themselves.
  std::array<std::atomic<std::uint32_t>, kOutputPeakChannels> output_peaks_;
  std::array<std::atomic<std::int64_t>, kLoopSlots> loop_positions_;
  std::array<std::atomic<const void*>, kLoopSlots> loop_sources_;
  std::atomic<std::uint64_t> position_{0};
  std::atomic<std::uint64_t> jumps_{0};
  std::atomic<std::uint64_t> loop_position_{0};
  std::atomic<std::int64_t> outgoing_position_{-1};
  std::atomic<std::uint64_t> crossfade_token_{0};
  std::atomic<std::uint32_t> sample_rate_{0};
  std::atomic<std::uint32_t> channels_{0};
  std::atomic<bool> playing_{false};
  std::atomic<bool> stream_active_{false};
};

}  // namespace mirelon::core
