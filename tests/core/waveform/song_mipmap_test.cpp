/*
 * Checks song_mipmap on in-memory stereo stems. Each bucket of 256 frames keeps the minimum and
 * maximum of the stems' summed (left + right) / 2, and zero always lies inside that range. A song
 * with no stems or no frames gives an ok result with no value. The cases cover bucket counts, byte
 * lengths, byte layout, sign handling, stems of different lengths and cancelling channels. A long
 * song is compared with a frame-by-frame reference.
 */
#include "core/waveform/song_mipmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace mirelon::core {
namespace {

// Builds an interleaved 48000 Hz source from one function per channel, each called with the frame
// index.
template <class Left, class Right>
Ref<PcmSource> make_source(std::uint64_t frames, Left left, Right right) {
  std::vector<float> samples(2 * frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    samples[2 * i] = left(i);
    samples[2 * i + 1] = right(i);
  }
  return PcmSource::in_memory(std::move(samples), 48000);
}

Ref<PcmSource> constant(std::uint64_t frames, float left, float right) {
  return make_source(frames, [=](std::uint64_t) { return left; }, [=](std::uint64_t) { return right; });
}

// On failure the expectations record it and an empty SongMipmap comes back, so the test goes on
// without dereferencing a missing value.
SongMipmap mipmap_of(std::vector<Ref<PcmSource>> sources) {
  auto result = song_mipmap(sources);
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result->has_value());
  return result.ok() && result->has_value() ? **result : SongMipmap{};
}

TEST(SongMipmapTest, NoStemsOrNoFramesGiveNone) {
  auto none = song_mipmap(std::vector<Ref<PcmSource>>{});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // A stem of zero frames still gives ok with no value, not an error.
  auto empty = song_mipmap(std::vector<Ref<PcmSource>>{constant(0, 0.0f, 0.0f)});
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());
}

TEST(SongMipmapTest, BucketCountAndByteLengthFollowTheFrameCount) {
  struct Case {
    std::uint64_t frames;
    std::uint64_t buckets;
    std::size_t bytes;
  };
  // Buckets are frames / 256 rounded up (257 gives 2, 70000 gives 274). The bytes are a 16-byte
  // header plus 8 per bucket: one float minimum and one float maximum.
  const Case cases[] = {{1, 1, 24}, {256, 1, 24}, {257, 2, 32}, {512, 2, 32}, {70000, 274, 16 + 8 * 274}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    const SongMipmap mipmap = mipmap_of({constant(c.frames, 0.5f, 0.5f)});
    EXPECT_EQ(mipmap.frames, c.frames);
    EXPECT_EQ(mipmap.buckets, c.buckets);
    EXPECT_EQ(mipmap.values.size(), 2 * c.buckets);
    EXPECT_EQ(mipmap.to_bytes().size(), c.bytes);
  }
}

TEST(SongMipmapTest, TheBytesAreLaidOutLittleEndian) {
  const SongMipmap mipmap = mipmap_of({make_source(
      300, [](std::uint64_t i) { return i == 3 ? -1.0f : 0.25f; }, [](std::uint64_t i) { return i == 299 ? 1.5f : 0.25f; })});
  const std::vector<std::uint8_t> bytes = mipmap.to_bytes();
  const std::vector<std::uint8_t> header = {2, 0, 0, 0, 0, 0, 0, 0, 0x2c, 0x01, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 16), header);
  // Bucket 0: min (-1 + 0.25) / 2 = -0.375, max 0.25; bucket 1: min 0, max (0.25 + 1.5) / 2.
  const std::vector<std::uint8_t> values = {
      0x00, 0x00, 0xc0, 0xbe, 0x00, 0x00, 0x80, 0x3e,  // -0.375, 0.25
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x3f,  // 0, 0.875
  };
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 16, bytes.end()), values);
}

TEST(SongMipmapTest, MinimaAndMaximaAlwaysIncludeZero) {
  // Every frame mixes to (0.5 + 0.25) / 2 = 0.375, so the opposite bound stays at zero.
  const SongMipmap positive = mipmap_of({constant(600, 0.5f, 0.25f)});
  const SongMipmap negative = mipmap_of({constant(600, -0.5f, -0.25f)});
  for (std::uint64_t b = 0; b < positive.buckets; ++b) {
    EXPECT_EQ(positive.values[2 * b], 0.0f);
    EXPECT_EQ(positive.values[2 * b + 1], 0.375f);
    EXPECT_EQ(negative.values[2 * b], -0.375f);
    EXPECT_EQ(negative.values[2 * b + 1], 0.0f);
  }
}

TEST(SongMipmapTest, StemsAddAndAShortStemFallsSilentAfterItsEnd) {
  const SongMipmap mipmap = mipmap_of({constant(300, 0.5f, 0.5f), constant(1000, 0.25f, 0.25f)});
  EXPECT_EQ(mipmap.frames, 1000u);
  // The length follows the longest stem, and 1000 frames need 4 buckets.
  EXPECT_EQ(mipmap.buckets, 4u);
  EXPECT_EQ(mipmap.values[1], 0.75f);  // bucket 0: both stems
  EXPECT_EQ(mipmap.values[3], 0.75f);  // bucket 1 holds frame 299 of the short one
  EXPECT_EQ(mipmap.values[5], 0.25f);  // after frame 300: the long one alone
  EXPECT_EQ(mipmap.values[7], 0.25f);
}

TEST(SongMipmapTest, OppositeSidesCancel) {
  const SongMipmap mipmap = mipmap_of({make_source(
      5000, [](std::uint64_t i) { return static_cast<float>(i % 7) / 7.0f; },
      [](std::uint64_t i) { return -static_cast<float>(i % 7) / 7.0f; })});
  // Left and right are opposite, so every frame mixes to 0.
  for (const float value : mipmap.values) EXPECT_EQ(value, 0.0f);
}

// Chunks of 65536 frames must not show: the answer equals a single pass.
TEST(SongMipmapTest, ALongSongMatchesAPassWithoutChunks) {
  // Two full 65536-frame spans plus 300 frames. The second stem ends at 70000, inside the second
  // span.
  const std::uint64_t frames = 65536 * 2 + 300;
  // Values from -1.0 to 1.0 in steps of 0.001.
  const auto wave = [](std::uint64_t i) { return static_cast<float>((i * 2654435761u) % 2001) / 1000.0f - 1.0f; };
  std::vector<Ref<PcmSource>> sources = {
      make_source(frames, wave, [](std::uint64_t i) { return static_cast<float>(i % 13) / 20.0f; }),
      make_source(70000, [&](std::uint64_t i) { return wave(i + 5); }, wave)};
  const SongMipmap mipmap = mipmap_of(sources);
  // Reference mix in double: each stem adds (left + right) / 2 per frame, and frames past a short
  // stem's end get nothing from it.
  std::vector<double> mix(frames, 0.0);
  for (const auto& source : sources) {
    for (std::uint64_t i = 0; i < source->frames(); ++i) {
      const StereoFrame x = source->frame_at(i);
      mix[i] += (static_cast<double>(x.left) + static_cast<double>(x.right)) * 0.5;
    }
  }
  ASSERT_EQ(mipmap.buckets, (frames + 255) / 256);
  for (std::uint64_t b = 0; b < mipmap.buckets; ++b) {
    // Both bounds start at zero, matching the rule that every range includes zero.
    double low = 0.0;
    double high = 0.0;
    // The last bucket is cut at the frame count; here it holds 300 - 256 = 44 frames.
    for (std::uint64_t i = 256 * b; i < std::min(frames, 256 * b + 256); ++i) {
      low = std::min(low, mix[i]);
      high = std::max(high, mix[i]);
    }
    // Exact float equality, so each bound must round to the same float as this reference.
    ASSERT_EQ(mipmap.values[2 * b], static_cast<float>(low)) << b;
    ASSERT_EQ(mipmap.values[2 * b + 1], static_cast<float>(high)) << b;
  }
}

}  // namespace
}  // namespace mirelon::core
