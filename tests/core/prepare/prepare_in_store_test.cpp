// One stem prepared with a prepared-stem store: found again without a
// decode permit, decoded into a new entry, or, when the store cannot hold
// it twice, held in memory, where a refusal of memory means the device is
// full.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>

#include "core/prepare/prepare_stem.h"
#include "core/store/pcm_entry_format.h"
#include "tests/core/prepare/prepare_fixture.h"
#include "tests/support/alloc_guard.h"
#include "tests/support/audio/fixtures.h"

namespace mirelon::core {
namespace {

using ::testing::StartsWith;

// Every test prepares under this one key, so `block_the_entry` computes the same entry name that
// `prepare` will look for.
constexpr std::string_view kKey = "https://cdn.example/stem.m4a";

// Counts decode permits handed out. A count that does not grow between two calls shows that the
// second call found its entry without decoding.
class CountingGate final : public DecodeGateObserver {
 public:
  void acquired(std::uint64_t) override { ++permits; }
  std::atomic<int> permits{0};
};

class PrepareInStoreTest : public ::testing::Test {
 protected:
  test::TempFolder folder;
  // Each test gets a fresh store in its own temporary folder. The tests that fail early expect the
  // store's folder to list only "src", so that folder is there from the start. `.value()` assumes
  // creation succeeds.
  Ref<PcmStore> store = std::move(PcmStore::create(folder.path() / "store", UINT64_MAX)).value();
  CountingGate counting;
  // One permit, watched by `counting`. Every decode in these tests passes through it.
  DecodeGate gate{1, &counting};
  CancelToken cancel;

  // Key, rate, store, token and gate are fixed, so two calls with the same bytes ask the store for
  // the same entry.
  Result<Ref<PcmSource>> prepare(std::span<const std::uint8_t> bytes) {
    return prepare_stem_inner(kKey, bytes, test::kStemRateHz, store, cancel, gate);
  }
  // Makes the stem's entry name a folder: no attempt can place the entry.
  void block_the_entry(std::span<const std::uint8_t> bytes, std::uint64_t frames) {
    // The entry's name comes from the key, the bytes and the rate, plus the frame count.
    // `*identity` assumes the name could be computed.
    const auto identity = pcm_entry_name(kKey, bytes, test::kStemRateHz);
    // A folder at the entry's file name stands where the entry file would go, so placing the entry
    // fails and the stem must go to memory.
    std::filesystem::create_directory(store->dir() / pcm_entry_file_name(*identity, frames));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    // Lists only the top level of the store's folder, so "src" counts as one name whatever it
    // holds.
    for (const auto& item : std::filesystem::directory_iterator(store->dir())) names.push_back(item.path().filename());
    return names;
  }
};

TEST_F(PrepareInStoreTest, DecodesIntoAnEntryThenFindsItWithoutAPermit) {
  const auto& bytes = test::stem_file(0);
  // The first call finds no entry, decodes under one permit and places a streamed entry.
  auto first = prepare(bytes);
  ASSERT_TRUE(first.ok()) << first.error().text;
  ASSERT_NE((*first)->streamed(), nullptr);
  EXPECT_EQ((*first)->frames(), test::stem_frames(0));
  EXPECT_EQ(counting.permits.load(), 1);

  auto again = prepare(bytes);
  ASSERT_TRUE(again.ok()) << again.error().text;
  ASSERT_NE((*again)->streamed(), nullptr);
  EXPECT_EQ((*again)->frames(), test::stem_frames(0));
  // Both results stream from the same file, so the second call reused the first call's entry.
  EXPECT_EQ(streamed_pcm(**again)->path(), streamed_pcm(**first)->path());
  EXPECT_EQ(counting.permits.load(), 1);  // found: no decode, no permit
}

TEST_F(PrepareInStoreTest, AStemTheStoreCannotHoldTwiceIsHeldInMemory) {
  const auto& bytes = test::stem_file(0);
  block_the_entry(bytes, test::stem_frames(0));
  // The decode itself still succeeds, taking one permit; only placing the entry fails.
  auto prepared = prepare(bytes);
  ASSERT_TRUE(prepared.ok()) << prepared.error().text;
  EXPECT_EQ((*prepared)->streamed(), nullptr);
  EXPECT_EQ((*prepared)->frames(), test::stem_frames(0));
  EXPECT_EQ(counting.permits.load(), 1);
  // A failed placement leaves no ".tmp" file behind in the store's folder.
  for (const std::string& name : names()) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST_F(PrepareInStoreTest, MemoryRefusedAfterTheStoreFailedIsStorageFull) {
  // 300000 frames: 2.4 MB of samples in memory, refused above 2 MiB.
  const auto bytes = test::audio::wav(test::audio::noise(300000, test::kStemRateHz, 2, 1));
  // The frame count given here must match the stem's real length, or the blocked name would not be
  // the one `prepare` tries.
  block_the_entry(bytes, 300000);
  // `Result` is given a placeholder failure so it can be assigned inside the scope below.
  Result<Ref<PcmSource>> prepared = fail("not run");
  {
    // Allocations above 2 MiB (2,097,152 bytes) are refused only inside this block. The 2.4 MB
    // reservation for the samples fails, while the checks afterwards allocate normally.
    const test::FailLargeAllocationsScope no_memory(std::size_t{2} << 20);
    prepared = prepare(bytes);
  }
  ASSERT_FALSE(prepared.ok());
  // The code is `StorageFull`, not `OutOfMemory`, because memory was only the fallback after the
  // store had already failed to place the entry.
  EXPECT_EQ(prepared.error(),
            (Error{"Not enough free storage on this device to prepare the song: a stem needs 0 MB on disk and there is "
                   "no room to hold it in memory (out of memory: cannot reserve 2 MB for the stem's samples). Free up "
                   "storage and try again.",
                   ErrorCode::StorageFull}));
}

TEST_F(PrepareInStoreTest, AStemThatDoesNotDecodeFailsWithoutTryingMemory) {
  // The probe fails before any entry is made, so the store's folder still holds only "src".
  auto prepared = prepare(test::bytes_of("not audio"));
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().code, ErrorCode::DecodeFailed);
  EXPECT_THAT(prepared.error().text, StartsWith("probe: "));
  EXPECT_EQ(names(), std::vector<std::string>{"src"});
}

TEST_F(PrepareInStoreTest, ARaisedTokenCancelsBeforeTheDecode) {
  // The token is raised before the call, so no permit is taken and no entry is written.
  cancel.cancel();
  auto prepared = prepare(test::stem_file(0));
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error(), (Error{"cancelled", ErrorCode::Cancelled}));
  EXPECT_EQ(names(), std::vector<std::string>{"src"});
}

TEST_F(PrepareInStoreTest, WithoutAStoreTheStemIsPreparedInMemory) {
  // With a null store the stem is decoded into memory and the store's folder is not touched.
  auto prepared = prepare_stem_inner(kKey, test::stem_file(0), test::kStemRateHz, nullptr, cancel, gate);
  ASSERT_TRUE(prepared.ok());
  EXPECT_EQ((*prepared)->streamed(), nullptr);
  EXPECT_EQ(names(), std::vector<std::string>{"src"});
}

}  // namespace
}  // namespace mirelon::core
