// The workers with a prepared-stem store: compressed files mapped rather
// than held in memory (cache entries, or downloads spilled to the store's
// "src" folder), stems prepared into streamed entries, and a later load
// that finds every entry without decoding.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "core/cache/sha256.h"
#include "core/store/pcm_store.h"
#include "tests/core/prepare/prepare_fixture.h"

namespace mirelon::test {
namespace {

using core::StemSource;

class CountingGate final : public core::DecodeGateObserver {
 public:
  void acquired(std::uint64_t) override { ++permits; }
  std::atomic<int> permits{0};
};

class PrepareWithStoreTest : public PrepareTest {
 protected:
  // Two workers with this fixture's gate and store, at the stems' own rate, with no progress
  // function. `with_cache` may be null.
  core::PrepareStemsResult run_with_store(std::span<const core::StemJob> jobs, const core::StemCache* with_cache) {
    return core::run_decode_workers(jobs, kStemRateHz, cancel, {}, with_cache, options(2, &gate, store));
  }

  // The store sits under its own "pcm" folder with the test's temporary files.
  core::Ref<core::PcmStore> store = std::move(core::PcmStore::create(folder.path() / "pcm", UINT64_MAX)).value();
  CountingGate counting;
  // Two permits, counted by `counting`.
  core::DecodeGate gate{2, &counting};
};

TEST_F(PrepareWithStoreTest, ADownloadIsMappedFromItsNewCacheEntry) {
  const std::string url = serve_stem(0, 0);
  auto result = run_with_store(download_jobs(1), cache.get());
  ASSERT_TRUE(result.ok());
  const core::StemOutcome& outcome = (*result)[0];
  EXPECT_EQ(outcome.source->kind(), StemSource::Kind::kFile);
  // The download was written to the cache and mapped from that entry, which the cache keeps, so
  // releasing the source does not delete it.
  EXPECT_EQ(outcome.source->file_path(), *cache->path_for(url));
  EXPECT_FALSE(outcome.source->deletes_file_on_release());
  ASSERT_NE(outcome.pcm->streamed(), nullptr);
  EXPECT_EQ(outcome.pcm->frames(), stem_frames(0));
}

TEST_F(PrepareWithStoreTest, WithoutACacheADownloadIsSpilledToTheStoresSourceFolder) {
  // The query is dropped from the spill name: the file is named by the SHA-256 of `url_of(0)` plus
  // ".m4a".
  const std::string url = serve_stem(0, 1) + "?signature=1";
  const std::vector<core::StemJob> jobs = {{"stem-0", url, 0, nullptr}};
  auto result = run_with_store(jobs, nullptr);
  ASSERT_TRUE(result.ok());
  const std::filesystem::path spilled = store->dir() / "src" / (*core::sha256_hex(url_of(0)) + ".m4a");
  const core::StemOutcome& outcome = (*result)[0];
  EXPECT_EQ(outcome.source->kind(), StemSource::Kind::kFile);
  EXPECT_EQ(outcome.source->file_path(), spilled);
  EXPECT_EQ(outcome.pcm->frames(), stem_frames(1));
  EXPECT_TRUE(std::filesystem::exists(spilled));
  // Replacing the result releases the outcome, and the spilled file is deleted with its source.
  result = core::PrepareStemsResult(std::vector<core::StemOutcome>{});  // the spilled file goes with its source
  EXPECT_FALSE(std::filesystem::exists(spilled));
}

TEST_F(PrepareWithStoreTest, ACacheHitIsMappedNotRead) {
  const std::string url = url_of(0);
  cache->put(url, stem_file(2));
  auto result = run_with_store(download_jobs(1), cache.get());
  ASSERT_TRUE(result.ok());
  // No request, and the source is a file: the entry was mapped rather than read into memory.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ((*result)[0].source->kind(), StemSource::Kind::kFile);
  EXPECT_EQ((*result)[0].pcm->frames(), stem_frames(2));
}

TEST_F(PrepareWithStoreTest, ALaterLoadFindsEveryEntryWithoutDecoding) {
  for (std::size_t i = 0; i < 3; ++i) serve_stem(i, i);
  auto first = run_with_store(download_jobs(3), cache.get());
  ASSERT_TRUE(first.ok());
  // The first load decodes each of the three stems under its own permit.
  EXPECT_EQ(counting.permits.load(), 3);

  auto second = run_with_store(download_jobs(3), cache.get());
  ASSERT_TRUE(second.ok());
  // The count stays at 3, so the second load decoded nothing, and each stem streams from the first
  // load's entry.
  EXPECT_EQ(counting.permits.load(), 3);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*second)[i].pcm->frames(), stem_frames(i));
    EXPECT_EQ(core::streamed_pcm(*(*second)[i].pcm)->path(), core::streamed_pcm(*(*first)[i].pcm)->path());
  }
}

}  // namespace
}  // namespace mirelon::test
