// A decode into the store, and the memory sink of the last resort with its
// storage texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/decode/decode_stem.h"
#include "core/decode/sample_sink.h"
#include "core/store/decode_into_store.h"
#include "core/store/pcm_entry_format.h"
#include "core/store/storage_reporting_sink.h"
#include "tests/core/store/file_size_limit.h"
#include "tests/core/store/store_fixture.h"
#include "tests/support/alloc_guard.h"
#include "tests/support/audio/fixtures.h"

namespace mirelon::core {
namespace {

using test::TempFolder;

// What decode_stem gives in memory, through 16 bits and back.
std::vector<float> stored_samples(const std::vector<std::uint8_t>& file) {
  const CancelToken cancel;
  SampleSink sink;
  EXPECT_TRUE(decode_stem(file, 0, cancel, sink));
  std::vector<float> samples = sink.take_samples();
  // Rounds each sample through the 16-bit form the store keeps, so a streamed entry can be
  // compared with it exactly.
  for (float& sample : samples) sample = pcm_sample_to_float(pcm_sample_from_float(sample));
  return samples;
}

TEST(DecodeIntoStoreTest, DecodesAStemIntoAStreamedEntry) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  const auto file = test::audio::wav(test::audio::noise(10000, 44100, 2, 1));
  const CancelToken cancel;
  auto source = decode_into_store(store, test::identity_of(1), file, 0, cancel);
  ASSERT_TRUE(source) << source.error().text;
  EXPECT_EQ((*source)->frames(), 10000u);
  EXPECT_EQ((*source)->sample_rate(), 44100u);
  // The streamed samples must equal the in-memory decode after that rounding.
  EXPECT_EQ(test::load_all(**source), stored_samples(file));
  // The one stem leaves exactly one entry file in the store folder.
  EXPECT_EQ(test::entries_in(folder.path()).size(), 1u);
}

struct FailureCase {
  const char* what;
  ErrorCode code;
  std::string text_start;
};

TEST(DecodeIntoStoreTest, SaysWhetherTheStemOrTheStoreFailed) {
  const auto stem = test::audio::wav(test::audio::noise(5000, 44100, 2, 1));
  // 600000 frames, long enough that its entry outgrows the 65536-byte file limit used for the
  // disk-full case.
  const auto long_stem = test::audio::wav(test::audio::noise(600000, 44100, 2, 1));
  const std::vector<std::uint8_t> not_audio(1000, 0x5a);

  // Each case gets a fresh folder, store and cancel token, with the store in a subfolder so it can
  // be removed.
  auto run = [&](const char* what) -> Result<Ref<PcmSource>> {
    TempFolder folder;
    auto store = test::make_store(folder.path() / "store");
    CancelToken cancel;
    const std::string what_text = what;
    if (what_text == "not audio") return decode_into_store(store, test::identity_of(1), not_audio, 0, cancel);
    if (what_text == "cancelled") {
      cancel.cancel();
      return decode_into_store(store, test::identity_of(1), stem, 0, cancel);
    }
    if (what_text == "store folder gone") {
      // Removing the store's folder after the store is made leaves nowhere to create the entry.
      std::filesystem::remove_all(folder.path() / "store");
      return decode_into_store(store, test::identity_of(1), stem, 0, cancel);
    }
    if (what_text == "folder at the entry name") {
      // A folder already at the entry's file name, for this identity and 5000 frames, keeps the
      // entry from being written.
      std::filesystem::create_directory(store->dir() / pcm_entry_file_name(test::identity_of(1), 5000));
      return decode_into_store(store, test::identity_of(1), stem, 0, cancel);
    }
    // No file may grow past 64 KiB while limit lives, so the write fails with EFBIG.
    const test::FileSizeLimit limit(65536);  // "disk full"
    return decode_into_store(store, test::identity_of(1), long_stem, 0, cancel);
  };

  // A bad stem is DecodeFailed, a cancel is Cancelled, and each store failure is StorageFull. The
  // start of the text names the step that failed.
  const FailureCase cases[] = {
      {"not audio", ErrorCode::DecodeFailed, "probe: "},
      {"cancelled", ErrorCode::Cancelled, "cancelled"},
      {"store folder gone", ErrorCode::StorageFull, "pcm store create: No such file or directory"},
      {"folder at the entry name", ErrorCode::StorageFull, "pcm entry"},
      {"disk full", ErrorCode::StorageFull, "pcm store write: File too large"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto outcome = run(c.what);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, c.code);
    EXPECT_TRUE(outcome.error().text.starts_with(c.text_start)) << outcome.error().text;
  }
}

TEST(StorageReportingSinkTest, PassesThroughWhileMemoryLasts) {
  StorageReportingSink sink;
  ASSERT_TRUE(sink.reserve(8));
  ASSERT_TRUE(sink.push(std::vector<float>{0.25f, -0.25f}));
  EXPECT_EQ(sink.inner().samples(), (std::vector<float>{0.25f, -0.25f}));
}

TEST(StorageReportingSinkTest, MemoryRefusedMeansNotEnoughFreeStorage) {
  struct Case {
    const char* what;
    std::uint64_t reserve;  // 0: push instead
    std::string text;
  };
  // Reserve counts are samples held as 4-byte floats. 2^31+2 of them is 8192 MB in memory and, by
  // estimated_entry_bytes, about 2080 MB on disk; 2^20 of them is 4 MB in memory and 1 MB on disk.
  const Case cases[] = {
      {"reserve above the sink's cap", (std::uint64_t{1} << 31) + 2,
       "Not enough free storage on this device to prepare the song: a stem needs 2080 MB on disk and there is no "
       "room to hold it in memory (out of memory: cannot reserve 8192 MB for the stem's samples). Free up storage "
       "and try again."},
      {"reserve refused", std::uint64_t{1} << 20,
       "Not enough free storage on this device to prepare the song: a stem needs 1 MB on disk and there is no room "
       "to hold it in memory (out of memory: cannot reserve 4 MB for the stem's samples). Free up storage and try "
       "again."},
      {"push refused", 0,
       "Not enough free storage on this device to prepare the song: there is no room to hold a stem in memory (out "
       "of memory while decoding the stem). Free up storage and try again."},
  };
  // Made before the no-memory scope opens, so only the sink's own allocation meets that scope.
  const std::vector<float> samples(std::size_t{1} << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageReportingSink sink;
    Status outcome;
    {
      const test::FailLargeAllocationsScope no_memory(std::size_t{1} << 20);
      outcome = c.reserve != 0 ? sink.reserve(c.reserve) : sink.push(samples);
    }
    ASSERT_FALSE(outcome);
    // The whole Error must match: the text word for word and the StorageFull code.
    EXPECT_EQ(outcome.error(), (Error{c.text, ErrorCode::StorageFull}));
  }
}

TEST(StorageReportingSinkTest, EstimatesAStemsSizeInTheStore) {
  // The expected sizes fit 16 bytes plus n plus 8 for each started run of 512. So 513 gives 16 +
  // 513 + 16 = 545, and UINT64_MAX saturates rather than wrapping.
  EXPECT_EQ(estimated_entry_bytes(0), 16u);
  EXPECT_EQ(estimated_entry_bytes(1), 25u);
  EXPECT_EQ(estimated_entry_bytes(512), 536u);
  EXPECT_EQ(estimated_entry_bytes(513), 545u);
  EXPECT_EQ(estimated_entry_bytes(UINT64_MAX), UINT64_MAX);
}

}  // namespace
}  // namespace mirelon::core
