// The FLAC adapter: bare frames numbered by block, delivered one block late
// by the encoder, and decoded block by block from a STREAMINFO built from
// the footer, where any error the decoder reports fails the block.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/store/flac_block_decoder.h"
#include "core/store/flac_block_encoder.h"
#include "core/store/pcm_entry_format.h"
#include "tests/core/store/memory_file.h"

namespace mirelon::core {
namespace {

// What the sink was given for one frame: its frame count, its number and a copy of its bytes.
struct TakenFrame {
  std::uint32_t frames;
  std::uint64_t number;
  std::vector<std::uint8_t> bytes;
};

// Records each frame it takes, or refuses the one numbered fail_at_ with an error the encoder must
// hand back.
class RecordingSink final : public FlacFrameSink {
 public:
  Status take_frame(std::span<const std::uint8_t> bytes, std::uint32_t frames, std::uint64_t number) override {
    if (fail_at_ && *fail_at_ == number) return fail("sink refused");
    taken.push_back({frames, number, {bytes.begin(), bytes.end()}});
    return {};
  }
  std::vector<TakenFrame> taken;
  std::optional<std::uint64_t> fail_at_;
};

// Interleaved 16-bit values: a pattern of its own per frame and channel.
std::vector<std::int32_t> values(std::uint64_t frames, std::uint64_t first_frame = 0) {
  // Left values stay in -15000..15000 and right values in -10005..10005, inside 16 bits.
  // first_frame lets a decoded block regenerate the values from its own first frame.
  std::vector<std::int32_t> out(2 * frames);
  for (std::uint64_t f = 0; f < frames; ++f) {
    const auto n = static_cast<std::int64_t>(f + first_frame);
    out[2 * f] = static_cast<std::int32_t>((n * 37) % 30001 - 15000);
    out[2 * f + 1] = static_cast<std::int32_t>((n * 91) % 20011 - 10005);
  }
  return out;
}

std::unique_ptr<FlacBlockEncoder> encoder_for(std::uint32_t rate, FlacFrameSink& sink) {
  auto encoder = configure_flac_encoder(rate, sink);
  EXPECT_TRUE(encoder) << encoder.error().text;
  return std::move(encoder).value();
}

TEST(FlacBlockEncoderTest, HandsEachFrameOverOneBlockLateAndTheLastAtFinish) {
  RecordingSink sink;
  auto encoder = encoder_for(48000, sink);
  // 8292 frames: two full blocks of 4096 and one of 100. The spans below count interleaved
  // samples, two per frame.
  const auto all = values(2 * 4096 + 100);
  const std::span<const std::int32_t> samples(all);

  ASSERT_TRUE(encoder->encode_block(samples.subspan(0, 8192)));
  EXPECT_EQ(sink.taken.size(), 0u);  // held until the next sample comes
  ASSERT_TRUE(encoder->encode_block(samples.subspan(8192, 8192)));
  ASSERT_EQ(sink.taken.size(), 1u);
  // These 200 samples are the last 100 frames; coding them releases block 1 and holds block 2.
  ASSERT_TRUE(encoder->encode_block(samples.subspan(16384, 200)));
  ASSERT_EQ(sink.taken.size(), 2u);
  // finish hands over the frame still held.
  ASSERT_TRUE(encoder->finish());
  ASSERT_EQ(sink.taken.size(), 3u);

  const std::uint32_t frames[] = {4096, 4096, 100};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sink.taken[i].number, i);
    EXPECT_EQ(sink.taken[i].frames, frames[i]);
    // A bare frame: the FLAC sync code, never the "fLaC" stream marker.
    ASSERT_GE(sink.taken[i].bytes.size(), 2u);
    EXPECT_EQ(sink.taken[i].bytes[0], 0xFF);
    // The low bit of the second byte is the blocking-strategy flag, so only the rest is checked.
    EXPECT_EQ(sink.taken[i].bytes[1] & 0xFE, 0xF8);
  }
}

TEST(FlacBlockEncoderTest, RefusesBlocksOfAnOddOrOutOfRangeSampleCount) {
  RecordingSink sink;
  auto encoder = encoder_for(48000, sink);
  const auto all = values(4097);
  // Counts are in samples: 0 is empty; 1, 3 and 8193 are not whole stereo frames; and 8194 is 4097
  // frames, one over a block.
  for (const std::size_t count : {0u, 1u, 3u, 8193u, 8194u}) {
    SCOPED_TRACE(count);
    auto coded = encoder->encode_block(std::span<const std::int32_t>(all).first(count));
    ASSERT_FALSE(coded);
    EXPECT_EQ(coded.error().text, "flac: a block of " + std::to_string(count) + " samples");
  }
  // Two samples, a single frame, are still accepted after the refusals.
  EXPECT_TRUE(encoder->encode_block(std::span<const std::int32_t>(all).first(2)));
}

TEST(FlacBlockEncoderTest, ASinkFailureComesBackFromTheCallThatCodedTheFrame) {
  RecordingSink sink;
  // Frame 1 is refused; it is coded by the second call but handed over by the third.
  sink.fail_at_ = 1;
  auto encoder = encoder_for(44100, sink);
  const auto all = values(3 * 4096);
  const std::span<const std::int32_t> samples(all);
  ASSERT_TRUE(encoder->encode_block(samples.subspan(0, 8192)));
  ASSERT_TRUE(encoder->encode_block(samples.subspan(8192, 8192)));  // frame 0 taken
  auto coded = encoder->encode_block(samples.subspan(16384, 8192));  // frame 1 refused
  ASSERT_FALSE(coded);
  EXPECT_EQ(coded.error().text, "sink refused");
}

TEST(FlacBlockEncoderTest, RefusesARateFlacCannotCarry) {
  RecordingSink sink;
  // 0 and 2000000 are refused, while 655350 is accepted in the decode test below.
  for (const std::uint32_t rate : {0u, 2000000u}) {
    SCOPED_TRACE(rate);
    auto encoder = configure_flac_encoder(rate, sink);
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error().text, "flac config: invalid sample rate");
  }
}

// An entry in memory: the frames of `frames` frames of values() at `rate`,
// with its index and footer.
struct MemoryEntry {
  std::vector<std::uint8_t> bytes;
  PcmEntryLayout layout;
};

// Codes the values in 4096-frame blocks and joins the frames. It then appends the trailer built
// from their offsets and parses the entry back to get the layout the reader needs.
MemoryEntry encode_entry(std::uint64_t frames, std::uint32_t rate) {
  RecordingSink sink;
  auto encoder = encoder_for(rate, sink);
  const auto all = values(frames);
  for (std::uint64_t first = 0; first < frames; first += 4096) {
    const std::uint64_t count = std::min<std::uint64_t>(4096, frames - first);
    EXPECT_TRUE(encoder->encode_block(std::span<const std::int32_t>(all).subspan(2 * first, 2 * count)));
  }
  EXPECT_TRUE(encoder->finish());
  MemoryEntry entry;
  // The index starts at 0 and gains each frame's end offset, so block k spans index[k] to index[k
  // + 1].
  std::vector<std::uint64_t> index{0};
  for (const TakenFrame& frame : sink.taken) {
    entry.bytes.insert(entry.bytes.end(), frame.bytes.begin(), frame.bytes.end());
    index.push_back(entry.bytes.size());
  }
  const auto trailer = pcm_entry_trailer(index, frames, rate);
  entry.bytes.insert(entry.bytes.end(), trailer.begin(), trailer.end());
  test::MemoryFile file(entry.bytes);
  auto layout = parse_pcm_entry(file, entry.bytes.size(), frames);
  EXPECT_TRUE(layout) << layout.error().text;
  entry.layout = std::move(layout).value();
  return entry;
}

// Decodes blocks [first, end); answers whether all decoded, with each
// delivered block's index and whether its samples were the ones coded.
struct Decoded {
  bool ok = false;
  std::vector<std::uint64_t> blocks;
  bool exact = true;
};

Decoded decode(FlacBlockReader& reader, std::uint64_t first, std::uint64_t end) {
  Decoded decoded;
  // The callback runs once per delivered block, and its samples are checked against values() from
  // frame block * 4096.
  decoded.ok = decode_flac_blocks(reader, first, end, [&](std::uint64_t block, std::span<const std::int16_t> samples) {
    decoded.blocks.push_back(block);
    const auto expected = values(samples.size() / 2, block * 4096);
    for (std::size_t i = 0; i < samples.size(); ++i) decoded.exact = decoded.exact && samples[i] == expected[i];
  });
  return decoded;
}

TEST(DecodeFlacBlocksTest, DecodesAnyRunOfBlocksInAnyOrderAtAnyRate) {
  for (const std::uint32_t rate : {8000u, 44100u, 100001u, 655350u}) {
    SCOPED_TRACE(rate);
    // 12388 frames make four blocks, the last of 100 frames.
    const MemoryEntry entry = encode_entry(3 * 4096 + 100, rate);
    test::MemoryFile file(entry.bytes);
    FlacBlockReader reader(file, entry.layout);
    const Decoded all = decode(reader, 0, 4);
    EXPECT_TRUE(all.ok);
    EXPECT_EQ(all.blocks, (std::vector<std::uint64_t>{0, 1, 2, 3}));
    EXPECT_TRUE(all.exact);
    const Decoded last = decode(reader, 3, 4);
    EXPECT_TRUE(last.ok && last.exact);
    const Decoded middle = decode(reader, 1, 3);
    EXPECT_TRUE(middle.ok && middle.exact);
    EXPECT_EQ(middle.blocks, (std::vector<std::uint64_t>{1, 2}));
    // An empty run inside the index succeeds and calls back nothing.
    EXPECT_TRUE(decode(reader, 2, 2).ok);  // nothing asked, nothing delivered
    EXPECT_FALSE(file.read_outside());
  }
}

TEST(DecodeFlacBlocksTest, RefusesBlocksOutsideTheIndex) {
  // 5000 frames make two blocks, of 4096 and 904 frames.
  const MemoryEntry entry = encode_entry(5000, 48000);
  test::MemoryFile file(entry.bytes);
  FlacBlockReader reader(file, entry.layout);
  // [0, 3) runs past the two blocks, [2, 1) is reversed and [3, 3) starts beyond them. The empty
  // [2, 2) of the test above passes, and there it lies inside four blocks.
  EXPECT_FALSE(decode(reader, 0, 3).ok);
  EXPECT_FALSE(decode(reader, 2, 1).ok);
  EXPECT_FALSE(decode(reader, 3, 3).ok);
  EXPECT_TRUE(decode(reader, 0, 2).ok);
}

TEST(DecodeFlacBlocksTest, ACorruptBlockFailsAfterTheBlocksBeforeItAndLeavesTheOthersReadable) {
  MemoryEntry entry = encode_entry(3 * 4096, 48000);
  const std::uint64_t from = entry.layout.index[1];
  const std::uint64_t to = entry.layout.index[2];
  // A flipped bit in the middle of block 1: libFLAC would hand out silence
  // for it after a CRC mismatch; the block must fail instead.
  entry.bytes[(from + to) / 2] ^= 0x10;
  test::MemoryFile file(entry.bytes);
  FlacBlockReader reader(file, entry.layout);
  // Block 0 decodes and is delivered before block 1 fails; nothing of blocks 1 or 2 is delivered.
  const Decoded run = decode(reader, 0, 3);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.blocks, (std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(run.exact);
  // The same reader still decodes block 2 after the failure.
  const Decoded after = decode(reader, 2, 3);
  EXPECT_TRUE(after.ok && after.exact);
}

TEST(DecodeFlacBlocksTest, ABlockOfAnotherFrameCountThanTheFooterSaysFails) {
  // Blocks of 4096, 4096 and 100 frames under a footer of 8193 frames: the
  // last block should hold 1 frame.
  MemoryEntry entry = encode_entry(2 * 4096 + 100, 48000);
  // Only the layout's frame count changes; the bytes are still those of 8292 frames.
  entry.layout.frames = 8193;
  test::MemoryFile file(entry.bytes);
  FlacBlockReader reader(file, entry.layout);
  const Decoded run = decode(reader, 0, 3);
  EXPECT_FALSE(run.ok);
  // The mismatched block fails after the two blocks before it are delivered.
  EXPECT_EQ(run.blocks, (std::vector<std::uint64_t>{0, 1}));
}

TEST(DecodeFlacBlocksTest, AnUnreadableRunFails) {
  const MemoryEntry entry = encode_entry(3 * 4096, 48000);
  test::MemoryFile file(entry.bytes);
  // Reads of block 1's first byte fail, so runs touching block 1 fail while block 0, before it,
  // still decodes.
  file.fail_reads(entry.layout.index[1], entry.layout.index[1] + 1);
  FlacBlockReader reader(file, entry.layout);
  EXPECT_FALSE(decode(reader, 1, 3).ok);
  EXPECT_TRUE(decode(reader, 0, 1).ok);
}

}  // namespace
}  // namespace mirelon::core
