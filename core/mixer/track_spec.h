#pragma once
// The engine's description of one voice of a song table.

#include <cstdint>

#include "core/base/ref.h"
#include "core/mixer/click_track.h"
#include "core/mixer/pcm_source.h"

namespace mirelon::core {

enum class TrackKind : std::uint8_t { Stem = 0, Click = 1, Cue = 2 };

struct TrackSpec {
  Ref<PcmSource> source;  // the stem's prepared audio; none for click and cue
  Ref<ClickTrack> click;  // only on the click voice
  float gain = 1.0f;      // linear
  float pan = 0.0f;       // -1 (left) ... 1 (right); clamped by the table
  std::uint16_t left = 0;
  std::uint16_t right = 1;
  TrackKind kind = TrackKind::Stem;
  bool muted = false;
  bool soloed = false;
};

}  // namespace mirelon::core
