#pragma once
// The click and cue channels of a song slot, as the front end configures
// them: stored in the slot (which lists the channel in `extras` the first
// time, giving it its voice after the stems) and answered as the mixer
// command that applies them. Engine lock held by the caller.

#include <cstddef>
#include <optional>

#include "core/base/result.h"
#include "core/mixer/mixer_command.h"
#include "engine/records/song_requests.h"
#include "engine/state/engine_records.h"

namespace mirelon::engine {

// A click keeps at most this many beat times and levels.
inline constexpr std::size_t kMaxClickBeats = 100000;
// Levels are bytes: only the first 256 voices can ever sound.
inline constexpr std::size_t kMaxClickVoices = 256;

// Sets the slot's click from `click` (shortened to kMaxClickBeats times and
// levels and kMaxClickVoices voices, its track built at the slot's rate),
// or removes it with none (`extras` keeps its entry). Answers
// MixerCommand::SetClick, which owns one reference to the new track.
// Fails with a text when memory runs out; the slot is then unchanged.
core::Result<core::MixerCommand> apply_click(SongSlot& slot, const std::optional<ClickConfig>& click);

// Configures the slot's cue channel from `mix`, or disables it with none
// (`extras` keeps its entry). Answers MixerCommand::SetCueChannel. Throws
// std::bad_alloc when `extras` cannot grow; the slot is then unchanged.
core::MixerCommand apply_cue_channel(SongSlot& slot, const std::optional<CueChannelConfig>& mix);

}  // namespace mirelon::engine
