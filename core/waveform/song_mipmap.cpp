#include "core/waveform/song_mipmap.h"

#include <algorithm>
#include <bit>
#include <new>
#include <stdexcept>

namespace mirelon::core {
namespace {

// A multiple of the bucket length, so every chunk starts on a bucket.
constexpr std::uint64_t kChunkFrames = 65536;
static_assert(kChunkFrames % kMipmapBucketFrames == 0);

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_u64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Adds source frames [start, start + count) as (left + right) * 0.5 into
// `mix`; frames past the end of the held samples are not read.
void accumulate(const PcmSource& source, std::uint64_t start, std::uint64_t count, std::vector<double>& mix) {
  if (start >= source.frames()) return;
  const std::uint64_t available = std::min(count, source.frames() - start);
  if (const StreamedFrames* reader = source.streamed(); reader != nullptr) {
    // No array to run over: read the frames from the store entry, away from
    // the slots the render thread reads. Frames that do not decode count as
    // silence.
    std::vector<float> frames(2 * available, 0.0f);
    const std::uint64_t read = reader->load_chunk(start, frames);
    for (std::uint64_t i = 0; i < read; ++i) {
      mix[i] += (static_cast<double>(frames[2 * i]) + static_cast<double>(frames[2 * i + 1])) * 0.5;
    }
    return;
  }
  const float* samples = source.samples().data() + 2 * start;
  for (std::uint64_t i = 0; i < available; ++i) {
    mix[i] += (static_cast<double>(samples[2 * i]) + static_cast<double>(samples[2 * i + 1])) * 0.5;
  }
}

}  // namespace

std::vector<std::uint8_t> SongMipmap::to_bytes() const {
  std::vector<std::uint8_t> out(16 + 4 * values.size());
  put_u32(out, 0, static_cast<std::uint32_t>(buckets));
  put_u32(out, 4, 0);
  put_u64(out, 8, frames);
  for (std::size_t i = 0; i < values.size(); ++i) put_u32(out, 16 + 4 * i, std::bit_cast<std::uint32_t>(values[i]));
  return out;
}

Result<std::optional<SongMipmap>> song_mipmap(std::span<const Ref<PcmSource>> sources) {
  std::uint64_t frames = 0;
  for (const Ref<PcmSource>& source : sources) {
    if (source) frames = std::max(frames, source->frames());
  }
  if (frames == 0) return std::optional<SongMipmap>();
  try {
    SongMipmap mipmap;
    mipmap.frames = frames;
    mipmap.buckets = frames / kMipmapBucketFrames + (frames % kMipmapBucketFrames != 0 ? 1 : 0);
    mipmap.values.assign(2 * mipmap.buckets, 0.0f);
    std::vector<double> mix(kChunkFrames);
    for (std::uint64_t start = 0; start < frames; start += kChunkFrames) {
      const std::uint64_t count = std::min(kChunkFrames, frames - start);
      std::fill_n(mix.begin(), count, 0.0);
      for (const Ref<PcmSource>& source : sources) {
        if (source) accumulate(*source, start, count, mix);
      }
      const std::uint64_t first_bucket = start / kMipmapBucketFrames;
      for (std::uint64_t run = 0; run * kMipmapBucketFrames < count; ++run) {
        const std::uint64_t begin = run * kMipmapBucketFrames;
        const std::uint64_t end = std::min(begin + kMipmapBucketFrames, count);
        double low = 0.0;
        double high = 0.0;
        for (std::uint64_t i = begin; i < end; ++i) {
          // A NaN never replaces either bound.
          if (mix[i] < low) low = mix[i];
          if (mix[i] > high) high = mix[i];
        }
        const std::uint64_t bucket = first_bucket + run;
        mipmap.values[2 * bucket] = static_cast<float>(low);
        mipmap.values[2 * bucket + 1] = static_cast<float>(high);
      }
    }
    return std::optional<SongMipmap>(std::move(mipmap));
  } catch (const std::bad_alloc&) {
    return fail("out of memory while computing the song mipmap");
  } catch (const std::length_error&) {
    return fail("out of memory while computing the song mipmap");
  }
}

}  // namespace mirelon::core
