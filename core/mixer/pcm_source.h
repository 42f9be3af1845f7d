#pragma once
// Prepared audio of one stem: interleaved stereo 32-bit float samples at the
// output rate. Built once off the audio thread, never changed afterwards, and
// shared by reference count between the engine and the mixer.
//
// Two kinds: held in memory (every stem the engine prepares), or streamed
// from an entry of the prepared-stem store through a reader whose chunk
// slots the render thread reads without locking.

#include <cstdint>
#include <span>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/ref.h"
#include "core/rt/chunk_slot.h"

namespace mirelon::core {

struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;

  friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

// The part of a streamed reader that the render thread sees: the frame
// count, the rate and the chunk slots. The reader itself (the store's
// StreamedPcm) derives from it and fills the slots.
class StreamedFrames {
 public:
  // A chunk: the frames one slot holds. Every valid block size of a store
  // entry divides it.
  static constexpr std::uint64_t kChunkFrames = 32768;
  // A stem longer than this many chunks still has only this many slots.
  static constexpr std::uint64_t kMaxSlots = 24;

  StreamedFrames(const StreamedFrames&) = delete;
  StreamedFrames& operator=(const StreamedFrames&) = delete;
  // Any thread but the render thread (the mixer hands prepared audio back).
  virtual ~StreamedFrames() = default;

  std::uint64_t frames() const noexcept { return frames_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }

  // The render thread (the only writer of the slots' hint); never blocks,
  // allocates or decodes. The frame from the slot holding its chunk, each
  // 16-bit sample s as s / 32767; silence past the end, and silence counted
  // as a miss when no slot holds the chunk yet.
  StereoFrame frame_at(std::uint64_t frame) const noexcept;

  // Any thread but the render thread; may block on the file. Copies frames
  // from `start` on into `out` (interleaved, at most out.size() / 2 frames)
  // and answers how many it wrote: how readers off the audio thread (the
  // song's waveform) see the audio without touching the render thread's slots.
  virtual std::uint64_t load_chunk(std::uint64_t start, std::span<float> out) const = 0;

  // Any thread. Frames asked for that no slot could serve.
  std::uint64_t misses() const noexcept { return slots_.misses(); }

  // Chunk `chunk`'s tag value: 2 x chunk in the low 32 bits.
  static constexpr std::uint64_t chunk_tag(std::uint64_t chunk) noexcept { return 2 * chunk; }
  // The slots a stem of `frames` frames gets: one per chunk, at most kMaxSlots.
  static std::uint64_t slot_count(std::uint64_t frames) noexcept;

 protected:
  // Any thread but the render thread: allocates the empty slots (throws
  // std::bad_alloc like new).
  StreamedFrames(std::uint64_t frames, std::uint32_t sample_rate);

  // Filling a slot changes nothing a reader could tell apart but speed, so
  // a const reader may fill them.
  ChunkSlots& slots() const noexcept { return slots_; }

 private:
  // Slot `index`'s copy of samples `sample` and `sample` + 1 of chunk tag
  // `tag`, when it holds that chunk whole and kept it through the read.
  bool read_slot(std::size_t index, std::uint64_t tag, std::uint64_t sample, StereoFrame& out) const noexcept;

  std::uint64_t frames_;
  std::uint32_t sample_rate_;
  mutable ChunkSlots slots_;
};

class PcmSource final : public RefCounted<PcmSource> {
 public:
  // `samples` holds exactly 2 x frames interleaved samples; its spare
  // capacity, if any, is kept (never trimmed by a copy).
  static Ref<PcmSource> in_memory(std::vector<float> samples, std::uint32_t sample_rate);

  // Audio streamed through `reader` (not null), which the source owns and
  // closes when its last holder lets go. Throws std::bad_alloc like make_ref.
  static Ref<PcmSource> streamed(std::unique_ptr<StreamedFrames> reader);

  // Any thread, the render thread included; never blocks or allocates.
  // Frames at or past the end answer silence. The frame is compared with the
  // count before any index arithmetic, so no frame can wrap into range.
  // Held audio costs one comparison and two array reads; streamed audio,
  // which only the render thread may read this way, goes to its reader.
  StereoFrame frame_at(std::uint64_t frame) const noexcept {
    if (frame < held_frames_) [[likely]] {
      const float* p = samples_.data() + 2 * frame;
      return {p[0], p[1]};
    }
    if (streamed_ == nullptr) [[likely]] return {};
    return streamed_->frame_at(frame);
  }

  std::uint64_t frames() const noexcept { return frames_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  // The samples held in memory: empty for a streamed source.
  const std::vector<float>& samples() const noexcept { return samples_; }
  // The reader of a streamed source; null for audio held in memory.
  const StreamedFrames* streamed() const noexcept { return streamed_.get(); }

 private:
  template <class T, class... Args>
  friend Ref<T> make_ref(Args&&... args);

  PcmSource(std::vector<float> samples, std::uint32_t sample_rate)
      : samples_(std::move(samples)), frames_(samples_.size() / 2), held_frames_(frames_), sample_rate_(sample_rate) {}
  explicit PcmSource(std::unique_ptr<StreamedFrames> reader)
      : frames_(reader->frames()), sample_rate_(reader->sample_rate()), streamed_(std::move(reader)) {}

  std::vector<float> samples_;
  std::uint64_t frames_;
  std::uint64_t held_frames_ = 0;  // frames_ in memory, 0 when streamed
  std::uint32_t sample_rate_;
  std::unique_ptr<StreamedFrames> streamed_;
};

}  // namespace mirelon::core
