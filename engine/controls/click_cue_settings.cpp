#include "engine/controls/click_cue_settings.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "core/base/units.h"
#include "core/mixer/click_track.h"

namespace mirelon::engine {
namespace {

constexpr OutputPair kDefaultOutputs{.left = 0, .right = 1};

template <class T>
std::vector<T> first(const std::vector<T>& values, std::size_t limit) {
  return std::vector<T>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), limit)));
}

float clamped_pan(double pan) noexcept { return static_cast<float>(std::clamp(pan, -1.0, 1.0)); }

void list_extra(SongSlot& slot, ExtraChannel channel) {
  if (std::ranges::find(slot.extras, channel) == slot.extras.end()) slot.extras.push_back(channel);
}

constexpr const char* kClickOutOfMemoryText = "out of memory while setting the click";

core::Result<ClickState> click_state(const ClickConfig& config, std::uint32_t rate) try {
  ClickState state{
      .times = first(config.times, kMaxClickBeats),
      .levels = first(config.levels, kMaxClickBeats),
      .voices = first(config.voices, kMaxClickVoices),
      .volume_db = config.volume_db,
      .pan = config.pan,
      .outputs = config.outputs,
      .muted = config.muted,
      .soloed = config.soloed,
      .track_rate = rate,
  };
  auto track = core::ClickTrack::build(state.times, state.levels, state.voices, rate);
  if (!track) return core::fail(std::move(track).error());
  state.track = std::move(track).value();
  return state;
} catch (const std::bad_alloc&) {
  return core::fail(kClickOutOfMemoryText);
}

}  // namespace

core::Result<core::MixerCommand> apply_click(SongSlot& slot, const std::optional<ClickConfig>& click) {
  if (!click) {
    slot.click.reset();
    return core::MixerCommand::set_click(
        {.muted = false, .soloed = false, .left = 0, .right = 1, .gain = 1.0f, .pan = 0.0f, .track = nullptr},
        nullptr);
  }
  // Everything is built before the slot changes, so that running out of
  // memory leaves it as it was.
  core::Result<ClickState> state = click_state(*click, slot.sample_rate);
  if (!state) return core::fail(std::move(state).error());
  try {
    list_extra(slot, ExtraChannel::Click);
  } catch (const std::bad_alloc&) {
    return core::fail(kClickOutOfMemoryText);
  }
  const OutputPair outputs = click->outputs.value_or(kDefaultOutputs);
  core::Ref<core::ClickTrack> track = state->track;
  slot.click = std::move(state).value();
  return core::MixerCommand::set_click({.muted = click->muted,
                                        .soloed = click->soloed,
                                        .left = outputs.left,
                                        .right = outputs.right,
                                        .gain = core::db_to_gain(click->volume_db),
                                        .pan = clamped_pan(click->pan),
                                        .track = nullptr},
                                       std::move(track));
}

core::MixerCommand apply_cue_channel(SongSlot& slot, const std::optional<CueChannelConfig>& mix) {
  if (!mix) {
    slot.cue.reset();
    return core::MixerCommand::SetCueChannel{
        .enabled = false, .muted = true, .soloed = false, .left = 0, .right = 1, .gain = 1.0f, .pan = 0.0f};
  }
  list_extra(slot, ExtraChannel::Cues);
  const OutputPair outputs = mix->outputs.value_or(kDefaultOutputs);
  slot.cue = CueState{.volume_db = mix->volume_db,
                      .pan = std::clamp(mix->pan, -1.0, 1.0),
                      .left = outputs.left,
                      .right = outputs.right,
                      .muted = mix->muted,
                      .soloed = mix->soloed};
  return core::MixerCommand::SetCueChannel{.enabled = true,
                                           .muted = mix->muted,
                                           .soloed = mix->soloed,
                                           .left = outputs.left,
                                           .right = outputs.right,
                                           .gain = core::db_to_gain(mix->volume_db),
                                           .pan = static_cast<float>(slot.cue->pan)};
}

}  // namespace mirelon::engine
