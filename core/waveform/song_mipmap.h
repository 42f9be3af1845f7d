#pragma once
// The waveform overview of a whole song: for every run of 256 frames, the
// lowest and the highest value of the song's mono mix (the sum over stems of
// each stem's (left + right) / 2; levels, pans and mutes play no part).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/ref.h"
#include "core/base/result.h"
#include "core/mixer/pcm_source.h"

namespace mirelon::core {

inline constexpr std::uint64_t kMipmapBucketFrames = 256;

struct SongMipmap {
  // Two per bucket, in bucket order: the minimum (at most 0), then the
  // maximum (at least 0).
  std::vector<float> values;
  std::uint64_t frames = 0;   // the longest stem's frame count
  std::uint64_t buckets = 0;  // ceil(frames / 256)

  // Any thread. Little-endian, 16 + 8 x buckets bytes: buckets as u32 (its
  // low 32 bits), a u32 zero, frames as u64, then every value as an f32.
  std::vector<std::uint8_t> to_bytes() const;
};

// Any thread but the render thread; reads the prepared audio without
// changing it, in chunks of 65536 frames. Answers none for no stems or a
// song of 0 frames. Fails with "out of memory while computing the song
// mipmap" when its memory cannot be had.
Result<std::optional<SongMipmap>> song_mipmap(std::span<const Ref<PcmSource>> sources);

}  // namespace mirelon::core
