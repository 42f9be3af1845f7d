#pragma once
// Per-voice levels of the current song, published by the mixer about 30
// times a second through a triple buffer and read by the meter thread.

#include <array>
#include <cstdint>

#include "core/mixer/song_table.h"
#include "core/rt/triple_buffer.h"

namespace mirelon::core {

struct VoiceMeter {
  float rms_left = 0.0f;
  float peak_left = 0.0f;
  float rms_right = 0.0f;
  float peak_right = 0.0f;

  friend bool operator==(const VoiceMeter&, const VoiceMeter&) = default;
};

struct MeterSnapshot {
  // Entry v: voice v of the current song table over the last meter period.
  // Only the first `voice_count` entries mean anything.
  std::array<VoiceMeter, kMaxVoices> voices{};
  // min(voice count of the current table, 32); 0 without a table.
  std::uint64_t voice_count = 0;
};

// The render thread holds the writer; the engine's meter thread the reader
// (read(): never blocks; the newest snapshot, or the previous one when none
// was published since). A fresh buffer reads all zero.
using MeterWriter = TripleBufferWriter<MeterSnapshot>;
using MeterReader = TripleBufferReader<MeterSnapshot>;

// Any thread but the render thread; allocates (throws std::bad_alloc).
inline std::pair<MeterWriter, MeterReader> make_meter_buffer() {
  return make_triple_buffer<MeterSnapshot>();
}

}  // namespace mirelon::core
