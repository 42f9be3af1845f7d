#include "engine/controls/stem_mix.h"

#include <algorithm>

#include "core/base/units.h"
#include "engine/songs/song_slots.h"

namespace mirelon::engine {
namespace {

// The mix fields of a stem, click or cue record, wherever each keeps them.
struct MixFields {
  double* volume_db;
  double* pan;
  bool* muted;
  bool* soloed;
  std::uint16_t* left;
  std::uint16_t* right;
};

template <class Record>
MixFields fields_of(Record& record) noexcept {
  return {&record.volume_db, &record.pan, &record.muted, &record.soloed, &record.left, &record.right};
}

MixFields fields_of(ClickState& click) noexcept {
  if (!click.outputs) click.outputs = OutputPair{.left = 0, .right = 1};
  return {&click.volume_db, &click.pan,           &click.muted, &click.soloed,
          &click.outputs->left, &click.outputs->right};
}

std::optional<MixFields> channel_fields(SongSlot& slot, std::string_view stem_id, std::uint64_t voice) noexcept {
  if (voice < slot.stems.size()) return fields_of(slot.stems[voice]);
  if (stem_id == kCuesChannelId) {
    if (!slot.cue) return std::nullopt;
    return fields_of(*slot.cue);
  }
  if (!slot.click) return std::nullopt;
  return fields_of(*slot.click);
}

struct Store {
  MixFields fields;
  std::uint64_t voice;

  core::MixerCommand operator()(const StemVolume& volume) const noexcept {
    *fields.volume_db = volume.db;
    return core::MixerCommand::SetStemGain{.voice = voice, .gain = core::db_to_gain(volume.db)};
  }
  core::MixerCommand operator()(const StemPan& pan) const noexcept {
    *fields.pan = std::clamp(pan.pan, -1.0, 1.0);
    return core::MixerCommand::SetStemPan{.voice = voice, .pan = static_cast<float>(*fields.pan)};
  }
  core::MixerCommand operator()(const StemMute& mute) const noexcept {
    *fields.muted = mute.muted;
    return core::MixerCommand::SetStemMute{.voice = voice, .muted = mute.muted};
  }
  core::MixerCommand operator()(const StemSolo& solo) const noexcept {
    *fields.soloed = solo.soloed;
    return core::MixerCommand::SetStemSolo{.voice = voice, .soloed = solo.soloed};
  }
  core::MixerCommand operator()(const StemOutputs& outputs) const noexcept {
    *fields.left = outputs.left;
    *fields.right = outputs.right;
    return core::MixerCommand::SetStemOutputs{.voice = voice, .left = outputs.left, .right = outputs.right};
  }
};

}  // namespace

std::optional<core::MixerCommand> apply_stem_setting(SongSlot& slot, std::string_view stem_id,
                                                     const StemSetting& setting) noexcept {
  const std::optional<std::uint64_t> voice = voice_index(slot, stem_id);
  if (!voice) return std::nullopt;
  const std::optional<MixFields> fields = channel_fields(slot, stem_id, *voice);
  if (!fields) return std::nullopt;
  return std::visit(Store{*fields, *voice}, setting);
}

}  // namespace mirelon::engine
