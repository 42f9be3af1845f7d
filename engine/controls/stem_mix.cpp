/*
 * Applies one mix setting to one channel of a song slot. voice_index turns the channel id into a
 * voice, and channel_mix finds the ChannelMix that voice owns. Store, visited over the setting
 * variant, then writes that field and builds the mixer command for the same voice. If either
 * lookup gives nothing, nothing is stored and no command results.
 */
#include "engine/controls/stem_mix.h"

#include <algorithm>

#include "core/base/units.h"
#include "engine/songs/song_slots.h"

namespace mirelon::engine {
namespace {

// The mix of the channel at `voice`, or null for a click or cue channel
// that was never configured.
ChannelMix* channel_mix(SongSlot& slot, std::string_view stem_id, std::uint64_t voice) noexcept {
  // Voices below the stem count are the slot's stems. A voice past them is the cue channel when
  // the id is kCuesChannelId, and otherwise the click channel.
  if (voice < slot.stems.size()) return &slot.stems[voice].mix;
  if (stem_id == kCuesChannelId) return slot.cue ? &slot.cue->mix : nullptr;
  return slot.click ? &slot.click->mix : nullptr;
}

struct Store {
  ChannelMix& mix;
  std::uint64_t voice;

  core::MixerCommand operator()(const StemVolume& volume) const noexcept {
    mix.volume_db = volume.db;
    // The slot keeps the level in decibels, while the mixer receives the linear gain from
    // db_to_gain.
    return core::MixerCommand::SetStemGain{.voice = voice, .gain = core::db_to_gain(volume.db)};
  }
  core::MixerCommand operator()(const StemPan& pan) const noexcept {
    // The clamped value is both stored and sent, so a pan of 1.7 is kept and posted as 1.0, and a
    // pan of -3 as -1.
    mix.pan = std::clamp(pan.pan, -1.0, 1.0);
    return core::MixerCommand::SetStemPan{.voice = voice, .pan = static_cast<float>(mix.pan)};
  }
  core::MixerCommand operator()(const StemMute& mute) const noexcept {
    mix.muted = mute.muted;
    return core::MixerCommand::SetStemMute{.voice = voice, .muted = mute.muted};
  }
  core::MixerCommand operator()(const StemSolo& solo) const noexcept {
    mix.soloed = solo.soloed;
    return core::MixerCommand::SetStemSolo{.voice = voice, .soloed = solo.soloed};
  }
  core::MixerCommand operator()(const StemOutputs& outputs) const noexcept {
    mix.outputs = OutputPair{.left = outputs.left, .right = outputs.right};
    return core::MixerCommand::SetStemOutputs{.voice = voice, .left = outputs.left, .right = outputs.right};
  }
};

}  // namespace

std::optional<core::MixerCommand> apply_stem_setting(SongSlot& slot, std::string_view stem_id,
                                                     const StemSetting& setting) noexcept {
  const std::optional<std::uint64_t> voice = voice_index(slot, stem_id);
  if (!voice) return std::nullopt;
  ChannelMix* mix = channel_mix(slot, stem_id, *voice);
  if (mix == nullptr) return std::nullopt;
  return std::visit(Store{*mix, *voice}, setting);
}

}  // namespace mirelon::engine
