#pragma once
// Everything the mixer needs to play one song: up to 32 voices (the stems,
// the click voice and the cue voice) with their gains, pans and outputs, the
// song position, the song fade, a scheduled jump, the click pre-roll and four
// slots of scheduled cue clips.
//
// The engine builds a table on one of its threads and hands it whole to the
// mixer in MixerCommand::SetSong. From then on only the render thread touches
// it, until it comes back whole on the retire queue and is freed on the
// housekeeping thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/base/ref.h"
#include "core/base/result.h"
#include "core/mixer/click_track.h"
#include "core/mixer/cue_clip.h"
#include "core/mixer/pan.h"
#include "core/mixer/pcm_source.h"
#include "core/mixer/ramps.h"
#include "core/mixer/track_spec.h"

namespace mirelon::core {

inline constexpr std::size_t kMaxVoices = 32;
inline constexpr std::size_t kCueSlotCount = 4;
// The cosine of the pan angle at the centre: the 32-bit cosine of pi/2.
inline constexpr float kCentrePanCos = -4.371139e-8f;

struct StemVoice {
  LinearRamp gain{1.0f, 1.0f, 0.0f, 0};
  // 1 when the mute and solo rule lets the voice sound, else 0; ramped.
  LinearRamp mute_solo_gain{1.0f, 1.0f, 0.0f, 0};
  Ref<PcmSource> source;  // a stem's prepared stereo audio
  Ref<ClickTrack> click;  // the click voice's track, while a click is set
  LinearRamp pan_ramp{0.0f, 0.0f, 0.0f, 0};
  float pan = 0.0f;  // the position pan_cos and pan_sin belong to
  float pan_cos = kCentrePanCos;
  float pan_sin = 1.0f;
  std::uint16_t left = 0;
  std::uint16_t right = 1;
  bool muted = false;
  bool soloed = false;
  // `left` and `right` were given equal: the voice plays its mono mix.
  bool single_output = false;

  // Moves the pan to `pan` (already clamped) at once: ramp, position and gains.
  void set_pan_at_once(float pan_position) noexcept {
    pan_ramp = {pan_position, pan_position, 0.0f, 0};
    pan = pan_position;
    const PanGains gains = pan_gains(pan_position);
    pan_cos = gains.cos;
    pan_sin = gains.sin;
  }
};

struct CueSlot {
  Ref<CueClip> clip;  // empty slot when absent
  std::uint64_t start_frame = 0;
  std::uint64_t read_index = 0;
  bool started = false;
};

struct SongTable {
  // Any thread but the render thread; allocates. The first 32 specs fill
  // voices 0 to 31 in order (later ones are ignored and keep their own
  // references); the table takes references of its own. Gains and pans are
  // set at once, every voice starts at its final mute/solo gain, and the last
  // click and cue spec name the click and cue voices. Fails with "out of
  // memory while building the song table".
  static Result<std::unique_ptr<SongTable>> build(std::span<const TrackSpec> specs);

  SongTable() = default;
  SongTable(const SongTable&) = delete;
  SongTable& operator=(const SongTable&) = delete;
  // Releases, for each voice slot in order, its source and then its click,
  // then the cue slots' clips in slot order. Never on the render thread.
  ~SongTable();

  // The thread that owns the table. Retargets every voice's mute/solo gain:
  // with any voice soloed, 1 for soloed voices that are not muted, else 0;
  // with none soloed, 0 for muted voices, else 1. Over `frames` frames, or at
  // once when `frames` is 0.
  void update_mute_solo_gains(std::uint32_t frames) noexcept;

  bool jump_armed = false;
  std::uint64_t jump_at = 0;
  std::uint64_t jump_to = 0;
  std::optional<std::uint64_t> click_voice;
  std::optional<std::uint64_t> cue_voice;
  std::array<CueSlot, kCueSlotCount> cue_slots{};
  std::array<StemVoice, kMaxVoices> voices{};
  std::uint64_t voice_count = 0;
  std::uint64_t position = 0;  // next frame of the song to render
  PowerRamp fade{1.0f, 1.0f, 1.0f, 0};
  std::uint64_t jump_from = 0;  // during a jump crossfade, the old stream's frame
  std::uint64_t pre_roll = 0;   // click pre-roll frames still to play
  std::uint32_t jump_fade_left = 0;
};

}  // namespace mirelon::core
