#pragma once
// The mix of one channel of a song slot: a stem, or the click ("__click__")
// or cue ("__cues__") channel. A setting is stored in the slot, so that a
// reload or a reinstallation after a device or rate change keeps it, and
// answered as the mixer command that applies it at once.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "core/mixer/mixer_command.h"
#include "engine/state/engine_records.h"

namespace mirelon::engine {

struct StemVolume {
  double db = 0.0;
};
struct StemPan {
  double pan = 0.0;  // clamped to -1 ... 1
};
struct StemMute {
  bool muted = false;
};
struct StemSolo {
  bool soloed = false;
};
struct StemOutputs {
  std::uint16_t left = 0;
  std::uint16_t right = 1;
};
using StemSetting = std::variant<StemVolume, StemPan, StemMute, StemSolo, StemOutputs>;

// Engine lock held; never allocates. Stores `setting` in the mix of the
// channel `stem_id` (voice_index) and answers the command for its voice.
// None, with nothing stored, when no channel has that id or the click or
// cue channel it names was never configured.
std::optional<core::MixerCommand> apply_stem_setting(SongSlot& slot, std::string_view stem_id,
                                                     const StemSetting& setting) noexcept;

}  // namespace mirelon::engine
