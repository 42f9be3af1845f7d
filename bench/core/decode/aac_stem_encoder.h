#pragma once
// Makes the benchmark's stem: a few minutes of generated stereo music encoded
// as AAC-LC in an M4A file, in memory, with FFmpeg's own encoder and muxer.

#include <cstdint>
#include <vector>

#include "core/base/result.h"

namespace mirelon::bench {

// Interleaved stereo at `rate`: a chord of harmonic tones, struck once per
// beat, with a little noise, peaking near -6 dBFS. The same every run.
std::vector<float> generated_music(std::uint32_t rate, std::uint64_t frames);

// Encodes interleaved stereo float samples as AAC-LC at `bit_rate` into the
// bytes of an M4A file.
core::Result<std::vector<std::uint8_t>> encode_m4a(const std::vector<float>& interleaved,
                                                   std::uint32_t rate, std::int64_t bit_rate);

}  // namespace mirelon::bench
