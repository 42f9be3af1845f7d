#pragma once
// The transport controls' conversions from the front end's seconds to what
// the mixer and the housekeeping thread work with. Every frame count goes
// through core::seconds_to_frames at the output rate (0 before any stream
// has opened); lengths carried in 32 bits saturate there.

#include <chrono>
#include <cstdint>

#include "core/base/clock.h"
#include "core/mixer/mixer_command.h"

namespace mirelon::engine {

// Where a fade-in starts and a crossfade ends: -60 dB.
inline constexpr float kSilentStartGain = 0.001f;
// How long the outgoing song of a crossfade outlives its fade before the
// housekeeping thread retires it.
inline constexpr std::chrono::milliseconds kCrossfadeGrace{100};

// Any thread; never blocks. MixerCommand::Play at `rate`.
core::MixerCommand play_command(double offset_sec, double fade_in_sec, double pre_roll_sec,
                                std::uint32_t rate) noexcept;

// Any thread; never blocks. The position a play reports: the offset, 0 when
// negative or not a number.
double requested_position_sec(double offset_sec) noexcept;

// Any thread; never blocks. MixerCommand::CrossfadeOut at `rate`, tagged `token`.
core::MixerCommand crossfade_command(double duration_sec, bool fade, std::uint64_t token,
                                     std::uint32_t rate) noexcept;

// Any thread; never blocks. When the outgoing song is retired: `now` plus
// the duration in whole milliseconds (negative or NaN: 0) plus
// kCrossfadeGrace, at most the clock's largest instant.
core::Clock::time_point crossfade_deadline(core::Clock::time_point now, double duration_sec) noexcept;

}  // namespace mirelon::engine
