#pragma once
// Song slots: the songs the engine keeps prepared at one output rate (at
// most two after any store), the test whether a kept slot serves a new
// request, the building of a slot from prepared stems, its voice table, and
// the voice of a channel id.
//
// Every function that takes the slot list or EngineState runs with the
// engine lock held by the caller; the ones that take a single slot work on
// that slot alone. Those that drop slots answer them instead: the caller
// hands them to EngineLock::release_after_unlock, since freeing a song's
// prepared audio under the lock would stall every command waiting on it.
//
// Voice numbering, shared with the mixer: voice i below the stem count is
// stem i of `stems`; the extra channels follow in `extras` order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/mixer/track_spec.h"
#include "core/prepare/stem_job.h"
#include "engine/records/song_requests.h"
#include "engine/state/engine_state.h"

namespace mirelon::engine {

// A slot can hold no more voices than the mixer's song table.
inline constexpr std::size_t kMaxSongStems = 32;
// Slots kept after any store.
inline constexpr std::size_t kMaxKeptSlots = 2;

inline constexpr std::string_view kMissingOutcomeText = "internal: missing stem outcome";

// --- The slot list (engine lock held) ---

// The first slot of `song_id`, or null.
SongSlot* find_song_slot(std::vector<SongSlot>& slots, std::string_view song_id) noexcept;
const SongSlot* find_song_slot(const std::vector<SongSlot>& slots, std::string_view song_id) noexcept;
// The active song's slot, or null without an active song or its slot.
SongSlot* active_song_slot(EngineState& state) noexcept;

// Moves the first slot of `song_id` to the end (most recent); nothing when
// there is none.
void touch_song_slot(std::vector<SongSlot>& slots, std::string_view song_id);
// Removes every slot of `song_id`; keep_song_slots removes every other.
// Both keep the order of the rest and answer the slots removed.
[[nodiscard]] std::vector<SongSlot> remove_song_slots(std::vector<SongSlot>& slots, std::string_view song_id);
[[nodiscard]] std::vector<SongSlot> keep_song_slots(std::vector<SongSlot>& slots, std::string_view song_id);

// Stores the slot of a load that just finished: the song's older slots go,
// the new one is appended, then the oldest slots of other songs go while
// more than kMaxKeptSlots remain. Answers the slots that went.
[[nodiscard]] std::vector<SongSlot> store_loaded_slot(EngineState& state, SongSlot slot);

// What storing a prefetched slot did: whether it was stored, and the slots
// that went (the refused slot itself among them when it was not).
struct PrefetchedStore {
  bool stored = false;
  std::vector<SongSlot> released;
};
// Stores a prefetched slot; refused while the song is active or a load of
// it runs. Evicts only slots that are neither the new song's nor the active
// song's.
[[nodiscard]] PrefetchedStore store_prefetched_slot(EngineState& state, SongSlot slot);

// --- Matching a request ---

// Pairs every requested stem with a stem of the slot by stem id and stable
// key (that of the slot stem's current URL), each slot stem used at most
// once, in any order: pairing[i] is the slot stem of requested stem i. None
// when the counts differ or a requested stem finds no partner. The reserved
// ids "__click__" and "__cues__" name no stem. Levels, pans, mutes and
// outputs play no part.
std::optional<std::vector<std::size_t>> pair_stems(const SongSlot& slot, std::span<const StemLoadConfig> requested);
// Whether the slot already holds exactly the requested stems.
bool matches_stems(const SongSlot& slot, std::span<const StemLoadConfig> requested);

// A kept slot reused by a load: each requested stem's level, pan, mute and
// outputs go to the slot stem it was paired with, and its solo is cleared.
// The click and cue channels keep their settings.
void apply_requested_levels(SongSlot& slot, std::span<const StemLoadConfig> requested,
                            std::span<const std::size_t> pairing);

// --- Building ---

// A new slot from the outcomes of prepare_stems (each naming its job's
// index, the stem's place in the request; a later outcome for an index
// replaces an earlier one), all prepared at `sample_rate`, with a serial
// of its own (see SongSlot::serial). Fails with
// kMissingOutcomeText when a requested stem has no outcome. Throws
// std::bad_alloc like the containers.
core::Result<SongSlot> build_song_slot(std::string song_id, std::span<const StemLoadConfig> requested,
                                       std::span<const core::StemOutcome> outcomes, std::uint32_t sample_rate);

// The longest stem's frames over the rate; 0 without stems or rate.
double slot_duration_sec(const SongSlot& slot) noexcept;

// The slot's voice table, stems first, then one voice per `extras` entry.
// A click set at another rate than the slot's is built anew at the slot's
// rate for this table only. Allocates; never on the render thread.
std::vector<core::TrackSpec> track_list(const SongSlot& slot);

// "__click__" / "__cues__" for each extra channel, in `extras` order.
std::vector<std::string> extra_channel_ids(std::span<const ExtraChannel> extras);

// The mixer voice of a channel: "__cues__" and "__click__" (tried first, so
// a stem carrying one of them is never addressed by it) give the first such
// entry of `extras` after the stems; any other id the first stem with that
// id, byte for byte. None when there is no such channel.
std::optional<std::uint64_t> voice_index(const SongSlot& slot, std::string_view id) noexcept;

}  // namespace mirelon::engine
