// A streamed stem holds no sample array: the mixer and the song's waveform
// must read it through its reader, never through the held-samples fast paths.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/mixer/mixer.h"
#include "core/rt/chunk_slot.h"
#include "core/waveform/song_mipmap.h"

namespace mirelon::core {
namespace {

constexpr std::uint64_t kStreamedFrames = 40000;  // two chunks, the second short

float chunk_value(std::uint64_t frame) { return static_cast<float>(frame % 1000 + 1) / 32767.0f; }

// Chunk 0 in a slot (so the render thread can play it); every frame readable
// through load_chunk as (v, -v).
class TwoChunkStream final : public StreamedFrames {
 public:
  TwoChunkStream() : StreamedFrames(kStreamedFrames, 48000) {
    auto samples = std::make_unique<std::int16_t[]>(2 * kChunkFrames);
    for (std::uint64_t i = 0; i < kChunkFrames; ++i) {
      samples[2 * i] = static_cast<std::int16_t>(i % 1000 + 1);
      samples[2 * i + 1] = static_cast<std::int16_t>(-static_cast<int>(i % 1000 + 1));
    }
    EXPECT_TRUE(slots()[0].fill(chunk_tag(0), std::move(samples)));
  }

  std::uint64_t load_chunk(std::uint64_t start, std::span<float> out) const override {
    std::uint64_t written = 0;
    for (std::uint64_t f = start; f < kStreamedFrames && 2 * written + 1 < out.size(); ++f, ++written) {
      out[2 * written] = chunk_value(f);
      out[2 * written + 1] = -chunk_value(f);
    }
    return written;
  }
};

TEST(StreamedSourcePlayback, TheMixerPlaysHeldChunksAndSilenceForMisses) {
  auto source = PcmSource::streamed(std::make_unique<TwoChunkStream>());
  auto commands = std::make_shared<CommandQueue>();
  auto retired = std::make_shared<RetireQueue>();
  auto status = std::make_shared<MixerStatus>();
  auto [writer, reader] = make_meter_buffer();
  auto mixer = Mixer::create(48000, 2, 1.0f, {commands, retired, status, std::move(writer)});
  ASSERT_TRUE(mixer.ok());

  TrackSpec spec;
  spec.source = source;
  spec.gain = 1.0f;
  spec.left = 0;
  spec.right = 1;
  std::vector<TrackSpec> specs{spec};
  auto table = SongTable::build(specs);
  ASSERT_TRUE(table.ok());
  ASSERT_TRUE(commands->try_push(MixerCommand::set_song(std::move(*table))));
  ASSERT_TRUE(commands->try_push(MixerCommand::Play{31000, 0, 0, 1.0f}));

  // The first buffer lets the start settle; the second one, at steady gain
  // and contiguous frames, takes the path that copies held samples in runs.
  std::vector<float> buffer(2 * 1024, 123.0f);
  (*mixer)->render(buffer, 2);
  (*mixer)->render(buffer, 2);
  constexpr std::uint64_t kFirst = 31000 + 1024;
  constexpr std::size_t kHeld = StreamedFrames::kChunkFrames - kFirst;  // the rest of chunk 0
  for (std::size_t f = 0; f < kHeld; ++f) {
    const StereoFrame expected = source->frame_at(kFirst + f);
    ASSERT_NE(expected.left, 0.0f);
    EXPECT_NEAR(buffer[2 * f], expected.left, 1e-6f) << f;
  }
  for (std::size_t f = kHeld; f < 1024; ++f) {  // chunk 1 is in no slot: silence
    EXPECT_EQ(buffer[2 * f], 0.0f) << f;
    EXPECT_EQ(buffer[2 * f + 1], 0.0f) << f;
  }

  ASSERT_TRUE(commands->try_push(MixerCommand::UnloadSong{}));
  (*mixer)->render(buffer, 2);
  RetiredObject object;
  while (retired->try_pop(object)) free_retired(object);
}

TEST(StreamedSourcePlayback, TheWaveformReadsTheEntryNotTheSlots) {
  std::vector<Ref<PcmSource>> sources{PcmSource::streamed(std::make_unique<TwoChunkStream>())};
  auto mipmap = song_mipmap(sources);
  ASSERT_TRUE(mipmap.ok());
  ASSERT_TRUE(mipmap->has_value());
  EXPECT_EQ((*mipmap)->frames, kStreamedFrames);
  // (v + -v) / 2 is 0 for every frame, held in a slot or not, so every
  // bucket is flat; what matters is that every frame was read without
  // touching memory that is not there.
  for (float value : (*mipmap)->values) EXPECT_EQ(value, 0.0f);
}

}  // namespace
}  // namespace mirelon::core
