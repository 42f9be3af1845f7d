/*
 * Builds a song table from track specs and keeps its mute and solo gains in step; the destructor
 * lets go of every sound reference the table holds.
 */
#include "core/mixer/song_table.h"

#include <algorithm>
#include <new>

namespace mirelon::core {

Result<std::unique_ptr<SongTable>> SongTable::build(std::span<const TrackSpec> specs) {
  std::unique_ptr<SongTable> table;
  try {
    table = std::make_unique<SongTable>();
  } catch (const std::bad_alloc&) {
    return fail("out of memory while building the song table");
  }
  // Specs past 32 are dropped: with 40 specs only the first 32 become voices.
  table->voice_count = std::min<std::uint64_t>(specs.size(), kMaxVoices);
  for (std::uint64_t i = 0; i < table->voice_count; ++i) {
    const TrackSpec& spec = specs[i];
    StemVoice& voice = table->voices[i];
    voice.source = spec.source;
    voice.click = spec.click;
    // A later click or cue spec overwrites an earlier one's index.
    if (spec.kind == TrackKind::Click) table->click_voice = i;
    if (spec.kind == TrackKind::Cue) table->cue_voice = i;
    voice.gain = {spec.gain, spec.gain, 0.0f, 0};
    voice.set_pan_at_once(clamp_pan(spec.pan));
    voice.muted = spec.muted;
    voice.soloed = spec.soloed;
    voice.left = spec.left;
    voice.right = spec.right;
    voice.single_output = spec.left == spec.right;
  }
  // Zero frames makes every mute/solo ramp jump to its final value, so a muted voice is silent
  // from its first frame instead of fading down from the default 1.
  table->update_mute_solo_gains(0);
  return table;
}

SongTable::~SongTable() {
  for (StemVoice& voice : voices) {
    voice.source.reset();
    voice.click.reset();
  }
  for (CueSlot& slot : cue_slots) slot.clip.reset();
}

void SongTable::update_mute_solo_gains(std::uint32_t frames) noexcept {
  const auto in_use = std::span(voices).first(voice_count);
  const bool any_soloed = std::any_of(in_use.begin(), in_use.end(),
                                      [](const StemVoice& voice) { return voice.soloed; });
  for (StemVoice& voice : in_use) {
    // Example: A soloed, B plain, C soloed and muted: A goes to 1, B and C to 0.
    const bool sounds = any_soloed ? voice.soloed && !voice.muted : !voice.muted;
    voice.mute_solo_gain.retarget(sounds ? 1.0f : 0.0f, frames);
  }
}

}  // namespace mirelon::core
