#pragma once
// The engine's table of cue clips, kept apart from songs and streams: the
// samples as the front end pushed them, and each clip made at the output
// rate on its first scheduling there. Every function runs with the engine
// lock held by the caller.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/ref.h"
#include "core/base/result.h"
#include "core/mixer/cue_clip.h"
#include "engine/state/engine_state.h"

namespace mirelon::engine {

// The longest clip that is made for scheduling, at the output rate.
inline constexpr std::uint32_t kMaxScheduledCueSeconds = 600;

inline constexpr std::string_view kCueClipTableFullText =
    "[native-audio] cue clip table is full; a new clip was dropped";
inline constexpr std::string_view kCueClipTooLongText = "[native-audio] cue clip too long to schedule";

enum class CueClipStored { Added, Replaced, TableFull };

struct CueClipStoreOutcome {
  CueClipStored stored = CueClipStored::Added;
  // What the caller drops once the lock is released: the replaced entry,
  // or the refused one.
  CueClipEntry displaced{};
};

// Stores `entry` under `clip_id`. A new id is refused while kMaxCueClips
// are stored; an id already stored is always replaced. Allocates the map
// node of a new id (throws std::bad_alloc when it cannot; nothing changes).
CueClipStoreOutcome store_cue_clip(TextMap<CueClipEntry>& clips, std::string clip_id, CueClipEntry entry);

// The sample count resample_linear answers for `samples` samples from
// `from_rate` to `to_rate`, computed without allocating: the count itself
// when the source rate is 0 or equals the output rate.
std::uint64_t resampled_length(std::uint64_t samples, std::uint32_t from_rate, std::uint32_t to_rate) noexcept;

enum class CueClipRefusal { TooLong, OutOfMemory };

// The clip at `rate` (not 0): the one made before for that rate, else a new
// one (resampled from the pushed samples, or the samples as they are at
// their own rate), which replaces the entry's cached clip. A clip longer
// than kMaxScheduledCueSeconds at `rate` is refused before anything is
// allocated.
core::Result<core::Ref<core::CueClip>, CueClipRefusal> cue_clip_at_rate(CueClipEntry& entry, std::uint32_t rate);

}  // namespace mirelon::engine
