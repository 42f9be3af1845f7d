#pragma once
// The song of glitch_under_load: 32 stereo stems of sines at 48 kHz. Every
// channel of every stem runs a whole number of cycles per second, so each
// stem, and their mix, repeats exactly every second: one second of the mix
// describes the whole song, and a jump back by whole seconds is inaudible.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mirelon::bench {

inline constexpr std::uint32_t kSongRateHz = 48000;
inline constexpr std::size_t kSongChannels = 2;
inline constexpr std::size_t kPeriodFrames = kSongRateHz;  // one second
inline constexpr std::size_t kSongStems = 32;
// The stems are short, to keep 32 of them in memory cheaply; the song loops
// from kLoopEndFrame back to kLoopStartFrame with scheduled jumps.
inline constexpr std::uint64_t kStemFrames = 4 * kPeriodFrames;
inline constexpr std::uint64_t kLoopStartFrame = 1 * kPeriodFrames;
inline constexpr std::uint64_t kLoopEndFrame = 3 * kPeriodFrames;

// One second of stem `stem`, interleaved stereo.
std::vector<float> stem_period(std::size_t stem);

// The stem's whole audio (kStemFrames, the period repeated) as a 32-bit
// float WAV file, the bytes the engine is given.
std::vector<std::uint8_t> stem_wav(std::size_t stem);

// One second of the mix the engine plays at 0 dB, centred: every stem's
// period summed, left into left and right into right.
std::vector<float> mix_period();

}  // namespace mirelon::bench
