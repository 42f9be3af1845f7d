// Entries as the writer leaves them: block counts, the file's layout and
// size, the samples read back, the peaks sidecar, and the writer's failures.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/store/pcm_entry_format.h"
#include "core/store/pcm_store.h"
#include "tests/core/store/file_size_limit.h"
#include "tests/core/store/memory_file.h"
#include "tests/core/store/store_fixture.h"

namespace mirelon::core {
namespace {

using test::TempFolder;

// Copies the 8 bytes at offset into a uint64_t in the host's byte order.
std::uint64_t le64(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 8);
  return value;
}

// Parses an entry file from memory with the frame count its name gives. A failed parse is reported
// as a test failure before the value is taken.
PcmEntryLayout layout_of(const std::filesystem::path& entry, std::uint64_t frames) {
  test::MemoryFile file(test::read_bytes(entry));
  auto layout = parse_pcm_entry(file, file.size(), frames);
  EXPECT_TRUE(layout) << layout.error().text;
  return std::move(layout).value();
}

TEST(PcmEntryWriterTest, WritesCeilFramesOver4096BlocksAndAFileOfExactlyItsLayout) {
  struct Case {
    std::uint64_t frames;
    std::uint64_t blocks;
    std::uint64_t last_block_frames;
  };
  // There are ceil(frames / 4096) blocks, and the last holds frames - 4096 * (blocks - 1). So 4097
  // frames give 2 blocks with 1 frame in the last, and 12289 give 4 blocks with 1 in the last.
  const Case cases[] = {
      {1, 1, 1}, {4095, 1, 4095}, {4096, 1, 4096}, {4097, 2, 1}, {8192, 2, 4096}, {12289, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    TempFolder folder;
    auto store = test::make_store(folder.path());
    // The noise is seeded with the frame count, so each case writes different samples.
    const auto samples = test::stereo_noise(c.frames, static_cast<std::uint32_t>(c.frames));
    auto source = test::write_entry(store, test::identity_of(7), samples, 44100);
    EXPECT_EQ(source->frames(), c.frames);
    EXPECT_EQ(source->sample_rate(), 44100u);

    const auto entry = folder.path() / pcm_entry_file_name(test::identity_of(7), c.frames);
    const auto bytes = test::read_bytes(entry);
    const PcmEntryLayout layout = layout_of(entry, c.frames);
    const std::uint64_t data = layout.index.back();
    EXPECT_EQ(layout.blocks(), c.blocks);
    EXPECT_EQ(layout.index.front(), 0u);
    // The file is the D bytes of blocks, then blocks + 1 index entries of 8 bytes, then the
    // 32-byte footer: D + 8 * blocks + 8 + 32.
    EXPECT_EQ(bytes.size(), data + 8 * c.blocks + 40);
    // The footer ends with D, which equals the last index entry.
    EXPECT_EQ(le64(bytes, bytes.size() - 8), data);
    EXPECT_EQ(layout.frames_in_block(c.blocks - 1), c.last_block_frames);
    EXPECT_EQ(layout.sample_rate, 44100u);
    EXPECT_EQ(test::load_all(*source), samples);  // exact in 16 bits
  }
}

TEST(PcmEntryWriterTest, TheSameSamplesGiveTheSameFileHoweverTheyArePushed) {
  // 3 * 4096 + 77 frames make four blocks, the last one partial.
  const auto samples = test::stereo_noise(3 * 4096 + 77, 3);
  std::vector<std::vector<std::uint8_t>> files;
  // Pushes in runs of the whole buffer, of 8192 samples (one block), of 333 samples, and of single
  // samples. With odd runs, frames split across pushes.
  for (const std::size_t run : {samples.size(), std::size_t{8192}, std::size_t{333}, std::size_t{1}}) {
    SCOPED_TRACE(run);
    TempFolder folder;
    auto store = test::make_store(folder.path());
    auto writer = std::move(PcmStore::create_entry(store, test::identity_of(3))).value();
    for (std::size_t at = 0; at < samples.size(); at += run) {
      const std::size_t count = std::min(run, samples.size() - at);
      ASSERT_TRUE(writer->push_samples(std::span(samples).subspan(at, count)));
    }
    ASSERT_TRUE(PcmStore::finish_entry(store, std::move(writer)));
    const auto entries = test::entries_in(folder.path());
    ASSERT_EQ(entries.size(), 1u);
    files.push_back(test::read_bytes(entries[0]));
    files.push_back(test::read_bytes(pcm_peaks_path(entries[0])));
  }
  // files holds each run's entry and then its sidecar. Even indices are compared with the first
  // entry and odd ones with the first sidecar.
  for (std::size_t i = 2; i < files.size(); ++i) EXPECT_EQ(files[i], files[i % 2]) << i;
}

TEST(PcmEntryWriterTest, EightThousandOneHundredNinetyTwoSamplesCodeExactlyOneBlock) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  auto source = test::write_entry(store, test::identity_of(1), test::stereo_noise(4096, 1));
  const auto entry = folder.path() / pcm_entry_file_name(test::identity_of(1), 4096);
  const PcmEntryLayout layout = layout_of(entry, 4096);
  // 8192 samples are 4096 stereo frames, exactly one block, so the index has two entries.
  ASSERT_EQ(layout.index.size(), 2u);  // (0, D)
  EXPECT_EQ(layout.index[0], 0u);
}

TEST(PcmEntryWriterTest, FinishingRefusesHalfAFrameAndLeavesNoFile) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  auto writer = std::move(PcmStore::create_entry(store, test::identity_of(1))).value();
  const auto samples = test::stereo_noise(4097, 1);
  // 8193 samples is 4096.5 frames. The push accepts it; only finishing refuses the half frame.
  ASSERT_TRUE(writer->push_samples(std::span(samples).first(8193)));
  auto finished = PcmStore::finish_entry(store, std::move(writer));
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().text, "pcm store: 8193 samples is not whole stereo frames");
  // Only the source folder remains: the refused entry's temporary file is gone.
  EXPECT_EQ(test::names_in(folder.path()), std::vector<std::string>{"src"});
}

TEST(PcmEntryWriterTest, AWriterGivenNothingFinishesAsEmptyAudioInMemoryWithoutAFile) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  auto writer = std::move(PcmStore::create_entry(store, test::identity_of(1))).value();
  // The rate set on an empty writer still reaches the empty source.
  writer->set_rate(44100);
  auto finished = PcmStore::finish_entry(store, std::move(writer));
  ASSERT_TRUE(finished) << finished.error().text;
  EXPECT_EQ((*finished)->frames(), 0u);
  // With no frames, no file is written and the source has no streamed backing.
  EXPECT_EQ((*finished)->streamed(), nullptr);
  EXPECT_EQ((*finished)->sample_rate(), 44100u);
  EXPECT_EQ(test::names_in(folder.path()), std::vector<std::string>{"src"});
}

TEST(PcmEntryWriterTest, AWriterDroppedUnfinishedDeletesItsTemporaryFile) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  auto writer = std::move(PcmStore::create_entry(store, test::identity_of(1))).value();
  ASSERT_TRUE(writer->push_samples(test::stereo_noise(10000, 1)));
  // Pushing 10000 frames has already created the temporary file in the store folder.
  EXPECT_EQ(test::names_in(folder.path()).size(), 2u);  // "src" and the temporary file
  // Destroying the writer without finishing removes that file.
  writer.reset();
  EXPECT_EQ(test::names_in(folder.path()), std::vector<std::string>{"src"});
}

TEST(PcmEntryWriterTest, TheRateIsTheLastOneSetBeforeTheFirstBlockElse48000) {
  struct Case {
    std::vector<std::uint32_t> before;  // set before any sample
    std::uint32_t after;                // set after the first block
    std::uint32_t footer;
  };
  // A rate of 0 leaves the earlier rate in place. A rate set after the first block, as 8000 in the
  // last case, is ignored. With no rate set, the footer says 48000.
  const Case cases[] = {{{}, 0, 48000}, {{44100}, 0, 44100}, {{44100, 0}, 0, 44100},
                        {{22050, 96000}, 0, 96000}, {{22050}, 8000, 22050}};
  for (const Case& c : cases) {
    TempFolder folder;
    auto store = test::make_store(folder.path());
    auto writer = std::move(PcmStore::create_entry(store, test::identity_of(1))).value();
    for (const std::uint32_t rate : c.before) writer->set_rate(rate);
    // 4097 frames are more than one block, so at least one whole block is pushed before the later
    // set_rate.
    ASSERT_TRUE(writer->push_samples(test::stereo_noise(4097, 1)));
    writer->set_rate(c.after);
    auto source = PcmStore::finish_entry(store, std::move(writer));
    ASSERT_TRUE(source);
    EXPECT_EQ((*source)->sample_rate(), c.footer);
  }
}

TEST(PcmEntryWriterTest, WritesThePeaksSidecarBesideTheEntry) {
  // 256 frames at 0.5 then 44 frames at -0.25: two buckets, each starting
  // its minimum and maximum at 0.
  std::vector<float> samples;
  // Frame 256 starts the second bucket. The first bucket holds 256 frames at 0.5 and the second 44
  // frames at -0.25.
  for (int f = 0; f < 256; ++f) samples.insert(samples.end(), {0.5f, 0.5f});
  for (int f = 0; f < 44; ++f) samples.insert(samples.end(), {-0.25f, -0.25f});
  TempFolder folder;
  auto store = test::make_store(folder.path());
  auto source = test::write_entry(store, test::identity_of(5), samples);
  // The sidecar is named from the identity and the frame count, 256 + 44 = 300.
  const auto sidecar = folder.path() / (test::identity_of(5) + ".300.peaks");
  const auto bytes = test::read_bytes(sidecar);
  // A 16-byte header, then for each of two buckets a minimum and a maximum as 4-byte floats.
  ASSERT_EQ(bytes.size(), 16u + 4 * 4);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QPK1");
  // Bytes 4 and 5 hold the bucket size little-endian: 0 + 1 * 256 = 256.
  EXPECT_EQ(bytes[4], 0);
  EXPECT_EQ(bytes[5], 1);  // 256
  EXPECT_EQ(le64(bytes, 8), 300u);
  const float high = 16384.0f / 32767.0f;   // 0.5 stored as 16384
  const float low = -8192.0f / 32767.0f;    // -0.25 stored as -8192
  // Each bucket gives its minimum, then its maximum. Both start at 0, so all-positive frames keep
  // a 0 minimum and all-negative ones a 0 maximum. The peaks come from the stored 16-bit values,
  // not the pushed floats.
  const float expected[] = {0.0f, high, low, 0.0f};
  for (int i = 0; i < 4; ++i) {
    std::uint32_t raw = 0;
    std::memcpy(&raw, bytes.data() + 16 + 4 * i, 4);
    EXPECT_EQ(std::bit_cast<float>(raw), expected[i]) << i;
  }
}

TEST(PcmEntryWriterTest, AFailedWriteFailsTheWriterForGood) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  auto writer = std::move(PcmStore::create_entry(store, test::identity_of(1))).value();
  // Noise codes to about 2 bytes a sample: 600000 frames overflow the
  // 1 MiB write buffer, so blocks reach the file while the limit holds.
  const auto samples = test::stereo_noise(600000, 1);
  {
    // The size limit lasts only for this scope. Later pushes fail from the writer's own state, not
    // from the limit.
    const test::FileSizeLimit limit(65536);
    auto pushed = writer->push_samples(samples);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().text, "pcm store write: File too large");
  }
  // Once failed, the writer stays failed: later pushes and the finish report the earlier failure
  // and leave no file.
  EXPECT_TRUE(writer->failed());
  auto again = writer->push_samples(std::span(samples).first(2));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "pcm store write: the writer already failed");
  auto finished = PcmStore::finish_entry(store, std::move(writer));
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().text, "pcm store: the writer failed");
  EXPECT_EQ(test::names_in(folder.path()), std::vector<std::string>{"src"});
}

TEST(PcmEntryWriterTest, ATrailerThatCannotBeWrittenFailsTheFinish) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  auto writer = std::move(PcmStore::create_entry(store, test::identity_of(1))).value();
  ASSERT_TRUE(writer->push_samples(test::stereo_noise(4097, 1)));
  // Starts as a failure so it can be assigned inside the scope that holds the limit.
  Result<Ref<PcmSource>> finished = fail("not finished");
  {
    // The blocks wait in the write buffer until the trailer's flush.
    const test::FileSizeLimit limit(1000);
    // Only finish_entry runs under the 1000-byte limit. The coded blocks exceed it, and the error
    // is reported at the trailer's flush.
    finished = PcmStore::finish_entry(store, std::move(writer));
  }
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().text, "pcm store trailer: File too large");
  // The failed finish leaves neither the entry nor its temporary file.
  EXPECT_EQ(test::names_in(folder.path()), std::vector<std::string>{"src"});
}

}  // namespace
}  // namespace mirelon::core
