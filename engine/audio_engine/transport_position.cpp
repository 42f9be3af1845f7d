/*
 * Converts the mixer's frame position to seconds: 96000 frames at 48000 Hz give 2.0 s, and a rate
 * of 0 leaves 0.
 */
#include "engine/audio_engine/transport_position.h"

namespace mirelon::engine {

TransportPosition read_transport(const core::MixerStatus& status) noexcept {
  TransportPosition at;
  const std::uint32_t rate = status.sample_rate();
  at.playing = status.playing();
  const std::uint64_t position = status.position();
  at.jumps = status.jumps();
  if (rate != 0) at.seconds = static_cast<double>(position) / static_cast<double>(rate);
  return at;
}

}  // namespace mirelon::engine
