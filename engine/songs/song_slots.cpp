/*
 * Manages the engine's list of prepared song slots: lookup, reordering, storing under the
 * kMaxKeptSlots cap, pairing requested stems with a kept slot, building slots from preparation
 * outcomes, and turning a slot into the mixer's voice table. List order serves as recency: a touch
 * or a store puts a song at the end, and eviction takes from the front. Removed slots are returned
 * to the caller instead of being destroyed, so that their audio can be released after the engine
 * lock. Voices are numbered with the stems first in slot order, then the extras in extras order;
 * track_list and voice_index share this numbering.
 */
#include "engine/songs/song_slots.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "core/base/diagnostics.h"
#include "core/base/units.h"
#include "core/cache/stem_cache.h"
#include "core/mixer/click_track.h"

namespace mirelon::engine {
namespace {

// Serials of built slots; 0 is left for slots nobody numbered.
std::atomic<std::uint64_t> next_slot_serial{1};

// These are the click and cues channel ids, which never pair with a stem.
bool names_no_stem(std::string_view id) noexcept { return id == kClickChannelId || id == kCuesChannelId; }

// A requested stem's mix; a kept slot's reuse and a fresh slot both clear
// its solo.
ChannelMix requested_mix(const StemLoadConfig& stem) noexcept {
  // When the request gives no outputs, the default ChannelMix outputs are used.
  return ChannelMix{.volume_db = stem.volume_db,
                    .pan = stem.pan,
                    .muted = stem.muted,
                    .soloed = false,
                    .outputs = stem.outputs.value_or(ChannelMix{}.outputs)};
}

// A voice of the table with the channel's mix; its sound is the caller's.
core::TrackSpec mixed_voice(const ChannelMix& mix, core::TrackKind kind) noexcept {
  return core::TrackSpec{.source = nullptr,
                         .click = nullptr,
                         .gain = core::db_to_gain(mix.volume_db),
                         .pan = static_cast<float>(mix.pan),
                         .left = mix.outputs.left,
                         .right = mix.outputs.right,
                         .kind = kind,
                         .muted = mix.muted,
                         .soloed = mix.soloed};
}

// An extra channel that was never configured: a muted voice at unity gain
// on outputs (0, 1), kept so that the voices after it keep their numbers.
core::TrackSpec unconfigured_extra(core::TrackKind kind) {
  core::TrackSpec spec;
  spec.kind = kind;
  spec.muted = true;
  return spec;
}

core::TrackSpec stem_track_spec(const StemRecord& stem) {
  core::TrackSpec spec = mixed_voice(stem.mix, core::TrackKind::Stem);
  spec.source = stem.pcm;
  return spec;
}

// The click at the slot's rate: the one kept when it was built at that
// rate, else one built for this table only.
core::Ref<core::ClickTrack> click_track_at(const ClickState& click, std::uint32_t sample_rate) {
  // The kept click is reused only at exactly this rate. At any other rate, each call builds a new
  // one from times, levels and voices.
  if (click.track_rate == sample_rate) return click.track;
  auto built = core::ClickTrack::build(click.times, click.levels, click.voices, sample_rate);
  if (built) return std::move(built).value();
  // Out of memory: the voice keeps its place and settings, silent.
  core::diagnostic(fmt::format("[native-audio] click track not rebuilt: {}", built.error().text));
  return nullptr;
}

core::TrackSpec click_track_spec(const SongSlot& slot) {
  if (!slot.click) {
    return unconfigured_extra(core::TrackKind::Click);
  }
  core::TrackSpec spec = mixed_voice(slot.click->mix, core::TrackKind::Click);
  spec.click = click_track_at(*slot.click, slot.sample_rate);
  return spec;
}

core::TrackSpec cue_track_spec(const SongSlot& slot) {
  if (!slot.cue) {
    return unconfigured_extra(core::TrackKind::Cue);
  }
  return mixed_voice(slot.cue->mix, core::TrackKind::Cue);
}

}  // namespace

// This is a linear search that returns the first slot with the id.
SongSlot* find_song_slot(std::vector<SongSlot>& slots, std::string_view song_id) noexcept {
  const auto found = std::ranges::find(slots, song_id, &SongSlot::song_id);
  return found == slots.end() ? nullptr : &*found;
}

const SongSlot* find_song_slot(const std::vector<SongSlot>& slots, std::string_view song_id) noexcept {
  const auto found = std::ranges::find(slots, song_id, &SongSlot::song_id);
  return found == slots.end() ? nullptr : &*found;
}

SongSlot* active_song_slot(EngineState& state) noexcept {
  if (!state.active_song) return nullptr;
  return find_song_slot(state.slots, *state.active_song);
}

namespace {

// Takes the slots that `drop` selects out of the list, keeping the order of
// the rest.
template <class Drop>
std::vector<SongSlot> take_slots(std::vector<SongSlot>& slots, Drop drop) {
  std::vector<SongSlot> taken;
  const auto kept =
      std::stable_partition(slots.begin(), slots.end(), [&](const SongSlot& slot) { return !drop(slot); });
  std::move(kept, slots.end(), std::back_inserter(taken));
  slots.erase(kept, slots.end());
  return taken;
}

}  // namespace

void touch_song_slot(std::vector<SongSlot>& slots, std::string_view song_id) {
  const auto found = std::ranges::find(slots, song_id, &SongSlot::song_id);
  // The found slot moves to the end and the ones after it shift forward. For example, touching A
  // in [A, B, C] gives [B, C, A].
  if (found != slots.end()) std::rotate(found, found + 1, slots.end());
}

std::vector<SongSlot> remove_song_slots(std::vector<SongSlot>& slots, std::string_view song_id) {
  return take_slots(slots, [&](const SongSlot& slot) { return slot.song_id == song_id; });
}

std::vector<SongSlot> keep_song_slots(std::vector<SongSlot>& slots, std::string_view song_id) {
  return take_slots(slots, [&](const SongSlot& slot) { return slot.song_id != song_id; });
}

std::vector<SongSlot> store_loaded_slot(EngineState& state, SongSlot slot) {
  std::vector<SongSlot>& slots = state.slots;
  // Earlier slots of the same song are replaced rather than kept beside the new one.
  std::vector<SongSlot> released = remove_song_slots(slots, slot.song_id);
  slots.push_back(std::move(slot));
  const std::string_view song_id = slots.back().song_id;
  while (slots.size() > kMaxKeptSlots) {
    // Eviction takes the frontmost slot of another song, and that slot may be the active song's.
    auto oldest = std::ranges::find_if(slots, [&](const SongSlot& kept) { return kept.song_id != song_id; });
    // Only slots of this song left (none can be, after the removal above).
    if (oldest == slots.end()) oldest = slots.begin();
    released.push_back(std::move(*oldest));
    slots.erase(oldest);
  }
  return released;
}

PrefetchedStore store_prefetched_slot(EngineState& state, SongSlot slot) {
  PrefetchedStore store;
  // While the song is active or being loaded, the prepared slot is handed straight back for
  // release and stored stays false.
  if (state.active_song == slot.song_id || state.loads.contains(slot.song_id)) {
    store.released.push_back(std::move(slot));
    return store;
  }
  std::vector<SongSlot>& slots = state.slots;
  store.released = remove_song_slots(slots, slot.song_id);
  slots.push_back(std::move(slot));
  const std::string_view song_id = slots.back().song_id;
  while (slots.size() > kMaxKeptSlots) {
    const auto evictable = std::ranges::find_if(slots, [&](const SongSlot& kept) {
      // The new song and the active song are never evicted. When only those two remain, the loop
      // breaks and the list may stay above kMaxKeptSlots.
      return kept.song_id != song_id && kept.song_id != state.active_song;
    });
    if (evictable == slots.end()) break;
    store.released.push_back(std::move(*evictable));
    slots.erase(evictable);
  }
  store.stored = true;
  return store;
}

std::optional<std::vector<std::size_t>> pair_stems(const SongSlot& slot, std::span<const StemLoadConfig> requested) {
  // The stem counts must match before any pairing is tried.
  if (requested.size() != slot.stems.size()) return std::nullopt;
  // Equal (stem id, key) pairs are interchangeable, so taking the first free
  // partner never blocks a later request that a cleverer pairing would serve.
  std::vector<bool> used(slot.stems.size(), false);
  std::vector<std::size_t> pairing;
  pairing.reserve(requested.size());
  for (const StemLoadConfig& stem : requested) {
    // A click or cues id in the request never pairs.
    if (names_no_stem(stem.stem_id)) return std::nullopt;
    const std::string_view key = core::stem_cache_key(stem.url);
    std::size_t partner = 0;
    while (partner < slot.stems.size() &&
           (used[partner] || slot.stems[partner].stem_id != stem.stem_id ||
            core::stem_cache_key(slot.stems[partner].current_url) != key)) {
      ++partner;
    }
    if (partner == slot.stems.size()) return std::nullopt;
    used[partner] = true;
    pairing.push_back(partner);
  }
  return pairing;
}

bool matches_stems(const SongSlot& slot, std::span<const StemLoadConfig> requested) {
  return pair_stems(slot, requested).has_value();
}

void apply_requested_levels(SongSlot& slot, std::span<const StemLoadConfig> requested,
                            std::span<const std::size_t> pairing) {
  for (std::size_t i = 0; i < requested.size() && i < pairing.size(); ++i) {
    // pairing[i] indexes slot.stems, and at() throws when it is out of range.
    slot.stems.at(pairing[i]).mix = requested_mix(requested[i]);
  }
}

core::Result<SongSlot> build_song_slot(std::string song_id, std::span<const StemLoadConfig> requested,
                                       std::span<const core::StemOutcome> outcomes, std::uint32_t sample_rate) {
  std::vector<const core::StemOutcome*> by_index(requested.size(), nullptr);
  for (const core::StemOutcome& outcome : outcomes) {
    // An outcome with an index outside the request is ignored, and a repeated index keeps the last
    // outcome.
    if (outcome.index < by_index.size()) by_index[outcome.index] = &outcome;
  }
  SongSlot slot{.song_id = std::move(song_id), .sample_rate = sample_rate};
  slot.stems.reserve(requested.size());
  for (std::size_t i = 0; i < requested.size(); ++i) {
    const core::StemOutcome* outcome = by_index[i];
    // One missing outcome, or one without audio, fails the whole slot.
    if (outcome == nullptr || !outcome->pcm) return core::fail(std::string(kMissingOutcomeText));
    const StemLoadConfig& stem = requested[i];
    slot.stems.push_back(StemRecord{.stem_id = stem.stem_id,
                                    .url = stem.url,
                                    .cache_key = std::string(core::stem_cache_key(stem.url)),
                                    .current_url = stem.url,
                                    .source = outcome->source,
                                    .pcm = outcome->pcm,
                                    .mix = requested_mix(stem)});
  }
  slot.duration_sec = slot_duration_sec(slot);
  // The atomic counter keeps serials distinct across threads. Serials start at 1.
  slot.serial = next_slot_serial.fetch_add(1);
  return slot;
}

double slot_duration_sec(const SongSlot& slot) noexcept {
  // A zero rate gives 0 instead of dividing by zero.
  if (slot.sample_rate == 0) return 0.0;
  std::uint64_t longest = 0;
  for (const StemRecord& stem : slot.stems) {
    if (stem.pcm) longest = std::max(longest, stem.pcm->frames());
  }
  // The longest stem sets the duration. For example, 480000 frames at 48000 Hz gives 10.0 s.
  return static_cast<double>(longest) / static_cast<double>(slot.sample_rate);
}

std::vector<core::TrackSpec> track_list(const SongSlot& slot) {
  std::vector<core::TrackSpec> specs;
  specs.reserve(slot.stems.size() + slot.extras.size());
  for (const StemRecord& stem : slot.stems) specs.push_back(stem_track_spec(stem));
  for (const ExtraChannel extra : slot.extras) {
    // Only Click maps to the click voice; every other extra value becomes a cue voice.
    specs.push_back(extra == ExtraChannel::Click ? click_track_spec(slot) : cue_track_spec(slot));
  }
  return specs;
}

std::vector<std::string> extra_channel_ids(std::span<const ExtraChannel> extras) {
  std::vector<std::string> ids;
  ids.reserve(extras.size());
  for (const ExtraChannel extra : extras) ids.emplace_back(extra_channel_id(extra));
  return ids;
}

std::optional<std::uint64_t> voice_index(const SongSlot& slot, std::string_view id) noexcept {
  if (names_no_stem(id)) {
    // The cues id looks for Cues and any other extra id looks for Click.
    const ExtraChannel wanted = id == kCuesChannelId ? ExtraChannel::Cues : ExtraChannel::Click;
    const auto found = std::ranges::find(slot.extras, wanted);
    if (found == slot.extras.end()) return std::nullopt;
    // An extra's voice number follows all stems. With 4 stems and extras [Click, Cues], the cues
    // voice is 5.
    return slot.stems.size() + static_cast<std::uint64_t>(found - slot.extras.begin());
  }
  // The first stem with the id gives its position as the voice number.
  const auto found = std::ranges::find(slot.stems, id, &StemRecord::stem_id);
  if (found == slot.stems.end()) return std::nullopt;
  return static_cast<std::uint64_t>(found - slot.stems.begin());
}

}  // namespace mirelon::engine
