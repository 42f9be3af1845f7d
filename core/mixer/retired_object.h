#pragma once
// Objects that the mixer stops using, on their way back to the housekeeping
// thread to be freed there, and the bounded queue that carries them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "core/base/ref.h"
#include "core/mixer/click_track.h"
#include "core/mixer/cue_clip.h"
#include "core/mixer/pcm_source.h"
#include "core/rt/spsc_queue.h"

namespace mirelon::core {

struct SongTable;

enum class RetiredKind : std::uint8_t { SongTable = 0, PcmSource = 1, ClickTrack = 2, CueClip = 3 };

// A kind and the owning handle: the whole song table (owned alone) or one
// reference to a shared sound. Trivially copyable, so that it travels through
// the queue as bytes; free it exactly once with free_retired.
class RetiredObject {
 public:
  RetiredObject() noexcept = default;

  // Render thread (or any owner); never frees. Take the object over.
  static RetiredObject table(SongTable* owned) noexcept { return {RetiredKind::SongTable, owned}; }
  static RetiredObject pcm(Ref<PcmSource> reference) noexcept {
    return {RetiredKind::PcmSource, reference.release()};
  }
  static RetiredObject click(Ref<ClickTrack> reference) noexcept {
    return {RetiredKind::ClickTrack, reference.release()};
  }
  static RetiredObject clip(Ref<CueClip> reference) noexcept {
    return {RetiredKind::CueClip, reference.release()};
  }

  RetiredKind kind() const noexcept { return kind_; }
  // The object's identity (for tests and diagnostics); null for no object.
  const void* address() const noexcept { return object_; }
  bool empty() const noexcept { return object_ == nullptr; }

 private:
  friend void free_retired(const RetiredObject& object) noexcept;

  RetiredObject(RetiredKind kind, void* object) noexcept : kind_(kind), object_(object) {}

  RetiredKind kind_ = RetiredKind::SongTable;
  void* object_ = nullptr;
};

static_assert(std::is_trivially_copyable_v<RetiredObject>);

// Housekeeping thread (never the render thread): frees a song table with
// every reference in it, or drops one reference to a sound.
void free_retired(const RetiredObject& object) noexcept;

struct FreeRetired {
  void operator()(const RetiredObject& object) const noexcept { free_retired(object); }
};

// 1024 records; only the render thread pushes, only the housekeeping thread
// pops. Whoever lets go of it last frees the records still in it.
inline constexpr std::size_t kRetireQueueCapacity = 1024;
using RetireQueue = SpscQueue<RetiredObject, kRetireQueueCapacity, FreeRetired>;

// Housekeeping thread; never blocks (it frees memory). Pops until the queue
// is empty, freeing each record; answers how many it freed.
std::size_t free_retired_objects(RetireQueue& queue) noexcept;

}  // namespace mirelon::core
