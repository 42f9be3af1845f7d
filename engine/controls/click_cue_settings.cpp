/*
 * Turns the front end's click and cue configurations into slot state and mixer commands. Inputs
 * are capped, the click track is built at the slot's rate, and each channel is listed once in the
 * slot's extras. The slot changes only after every allocation that can fail has succeeded. With
 * none, each one clears its slot state and answers a disabling command.
 */
#include "engine/controls/click_cue_settings.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "core/base/units.h"
#include "core/mixer/click_track.h"

namespace mirelon::engine {
namespace {

template <class T>
std::vector<T> first(const std::vector<T>& values, std::size_t limit) {
  // Copies at most `limit` leading elements: 5 values with a limit of 3 give the first 3, and
  // shorter inputs are copied whole.
  return std::vector<T>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), limit)));
}

// Pans outside -1..1 are pinned to the ends, so 1.7 becomes 1.0.
float clamped_pan(double pan) noexcept { return static_cast<float>(std::clamp(pan, -1.0, 1.0)); }

// The click's or the cue channel's mix as configured; outputs none stand for
// (0, 1).
template <class Config>
ChannelMix configured_mix(const Config& config) noexcept {
  return ChannelMix{.volume_db = config.volume_db,
                    .pan = config.pan,
                    .muted = config.muted,
                    .soloed = config.soloed,
                    .outputs = config.outputs.value_or(ChannelMix{}.outputs)};
}

void list_extra(SongSlot& slot, ExtraChannel channel) {
  // The linear search keeps each channel listed once, so configuring it again adds no second
  // voice.
  if (std::ranges::find(slot.extras, channel) == slot.extras.end()) slot.extras.push_back(channel);
}

constexpr const char* kClickOutOfMemoryText = "out of memory while setting the click";

// A function-try-block: a bad_alloc thrown while copying the inputs or building the track becomes
// a failure text instead of escaping.
core::Result<ClickState> click_state(const ClickConfig& config, std::uint32_t rate) try {
  ClickState state{
      .times = first(config.times, kMaxClickBeats),
      .levels = first(config.levels, kMaxClickBeats),
      .voices = first(config.voices, kMaxClickVoices),
      .mix = configured_mix(config),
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
    // This is the only step after the build that can throw, and failing here leaves slot.click as
    // it was.
    list_extra(slot, ExtraChannel::Click);
  } catch (const std::bad_alloc&) {
    return core::fail(kClickOutOfMemoryText);
  }
  const ChannelMix mix = state->mix;
  // The track reference is copied out before the state moves into the slot, so the command holds
  // its own reference.
  core::Ref<core::ClickTrack> track = state->track;
  slot.click = std::move(state).value();
  return core::MixerCommand::set_click({.muted = mix.muted,
                                        .soloed = mix.soloed,
                                        .left = mix.outputs.left,
                                        .right = mix.outputs.right,
                                        .gain = core::db_to_gain(mix.volume_db),
                                        .pan = clamped_pan(mix.pan),
                                        .track = nullptr},
                                       std::move(track));
}

core::MixerCommand apply_cue_channel(SongSlot& slot, const std::optional<CueChannelConfig>& mix) {
  if (!mix) {
    slot.cue.reset();
    return core::MixerCommand::SetCueChannel{
        .enabled = false, .muted = true, .soloed = false, .left = 0, .right = 1, .gain = 1.0f, .pan = 0.0f};
  }
  // This can throw std::bad_alloc, but it runs before slot.cue changes, so the slot stays as it
  // was.
  list_extra(slot, ExtraChannel::Cues);
  ChannelMix cue = configured_mix(*mix);
  // The stored cue mix keeps the clamped pan. The click stores its pan as configured and clamps it
  // only in the command.
  cue.pan = std::clamp(cue.pan, -1.0, 1.0);
  slot.cue = CueState{.mix = cue};
  return core::MixerCommand::SetCueChannel{.enabled = true,
                                           .muted = cue.muted,
                                           .soloed = cue.soloed,
                                           .left = cue.outputs.left,
                                           .right = cue.outputs.right,
                                           .gain = core::db_to_gain(cue.volume_db),
                                           .pan = static_cast<float>(cue.pan)};
}

}  // namespace mirelon::engine
