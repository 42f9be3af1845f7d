// Where a stem's compressed file comes from, proved by the server's request
// counts: pushed bytes first (kept in the cache for ".m4a" keys), then the
// stem cache, then a download, which is cached before it is decoded.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/cache/file_ops.h"
#include "tests/core/prepare/prepare_fixture.h"

namespace mirelon::test {
namespace {

using core::StemJob;
using core::StemSource;

// Copies the bytes into a shared buffer. Tests compare the returned `Ref` itself with the
// outcome's source.
core::Ref<StemSource> pushed_bytes(const Bytes& bytes) {
  return StemSource::from_shared_bytes(std::make_shared<const Bytes>(bytes));
}

struct PushCase {
  const char* name;
  // May carry a query or a fragment, which decides whether the bytes are cached.
  const char* path;  // of the stem's URL
  bool cached;
};

void PrintTo(const PushCase& c, std::ostream* os) { *os << c.name; }

class PushedBytesTest : public PrepareTest, public ::testing::WithParamInterface<PushCase> {};

TEST_P(PushedBytesTest, AreUsedAsTheyAreAndCachedOnlyForM4aKeys) {
  const PushCase c = GetParam();
  // The server has another stem at that URL: a download would show.
  server.serve(std::string(c.path).substr(0, std::string(c.path).find('?')), {.body = text_of(stem_file(1))});
  const auto pushed = pushed_bytes(stem_file(0));
  // Fields: stem id, URL, index 0, pushed source.
  const std::vector<StemJob> jobs = {{"pushed", server.url(c.path), 0, pushed}};

  auto result = run(jobs, 2);

  ASSERT_TRUE(result.ok());
  // The outcome holds the very source that was pushed.
  EXPECT_EQ((*result)[0].source, pushed);
  EXPECT_EQ((*result)[0].pcm->frames(), stem_frames(0));
  // No request, so the pushed bytes were used rather than the server's other stem.
  EXPECT_EQ(server.request_count(), 0u);
  // Per the cases, an upper-case ".M4A" with a query is cached, while ".mp3" and ".m4a" followed
  // by a fragment are not.
  EXPECT_EQ(cached(server.url(c.path)), c.cached);
  if (c.cached) {
    // The entry holds the pushed variant 0, not the variant 1 the server has.
    EXPECT_EQ(cache->read(server.url(c.path)), stem_file(0));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PushedBytesTest,
                         ::testing::Values(PushCase{"m4a", "/a.m4a", true},
                                           PushCase{"upper_case_m4a_with_query", "/a.M4A?sig=1", true},
                                           PushCase{"mp3", "/a.mp3", false},
                                           PushCase{"m4a_with_fragment", "/a.m4a#t", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrepareTest, PushedBytesWinOverTheCache) {
  // Three different variants: served 2, cached 1, pushed 0. The frame count shows which was used.
  const std::string url = serve_stem(0, 2);
  cache->put(url, stem_file(1));
  const auto pushed = pushed_bytes(stem_file(0));

  auto result = run(std::vector<StemJob>{{"pushed", url, 0, pushed}}, 1);

  ASSERT_TRUE(result.ok());
  EXPECT_EQ((*result)[0].pcm->frames(), stem_frames(0));
  // An existing entry is only refreshed, never rewritten.
  EXPECT_EQ(cache->read(url), stem_file(1));
}

TEST_F(PrepareTest, PushedBytesMappedFromAFileAreNotCopiedIntoTheCache) {
  const std::filesystem::path file = folder.path() / "pushed.m4a";
  // Writes the file that the source then maps.
  ASSERT_TRUE(core::write_whole_file(file, stem_file(0), core::Durability::kPageCache).ok());
  auto mapped = StemSource::map_file(file);
  ASSERT_TRUE(mapped.ok());
  const std::string url = serve_stem(0, 1);

  auto result = run(std::vector<StemJob>{{"pushed", url, 0, mapped.value()}}, 1);

  ASSERT_TRUE(result.ok());
  EXPECT_EQ((*result)[0].pcm->frames(), stem_frames(0));
  // A mapped file is used in place and not copied into the cache.
  EXPECT_FALSE(cached(url));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(PrepareTest, ACachedStemIsNotDownloadedAndItsEntryIsRefreshed) {
  const std::string url = serve_stem(0, 1);
  cache->put(url, stem_file(0));
  const auto entry = cache->path_for(url).value();
  const auto long_ago = std::chrono::file_clock::now() - std::chrono::hours(24 * 30);
  // Backdates the entry by 30 days; a later write time afterwards shows the run refreshed it.
  std::filesystem::last_write_time(entry, long_ago);

  auto result = run(download_jobs(1), 1);

  ASSERT_TRUE(result.ok());
  // The server has variant 1 while the cache has variant 0; frames of variant 0 prove the cache
  // was used.
  EXPECT_EQ((*result)[0].pcm->frames(), stem_frames(0));
  EXPECT_TRUE(std::ranges::equal((*result)[0].source->bytes(), stem_file(0)));
  EXPECT_EQ(server.request_count(), 0u);
  // The write time moved more than a day past the backdated time, so the hit refreshed the entry.
  EXPECT_GT(std::filesystem::last_write_time(entry), long_ago + std::chrono::hours(24));
}

TEST_F(PrepareTest, AStemNeitherPushedNorCachedIsDownloadedAndCached) {
  serve_stem(0, 0);
  // Both URLs differ only in their query strings.
  const std::vector<StemJob> first = {{"a", server.url("/s0.m4a?sig=first"), 0, nullptr}};
  const std::vector<StemJob> second = {{"a", server.url("/s0.m4a?sig=second"), 0, nullptr}};

  auto downloaded = run(first, 1);
  auto from_cache = run(second, 1);

  ASSERT_TRUE(downloaded.ok());
  ASSERT_TRUE(from_cache.ok());
  EXPECT_TRUE(std::ranges::equal((*downloaded)[0].source->bytes(), stem_file(0)));
  EXPECT_EQ((*from_cache)[0].pcm->frames(), stem_frames(0));
  // The query string is not part of the key: the second load is a hit.
  EXPECT_EQ(server.request_count(), 1u);
  // The entry sits under the URL without its query.
  EXPECT_EQ(cache->read(url_of(0)), stem_file(0));
}

TEST_F(PrepareTest, WithoutACacheEveryLoadDownloads) {
  serve_stem(0, 0);
  const auto jobs = download_jobs(1);

  // With no cache both runs download, so there are two requests.
  ASSERT_TRUE(run_without_cache(jobs, 1).ok());
  ASSERT_TRUE(run_without_cache(jobs, 1).ok());

  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_FALSE(cached(url_of(0)));
}

// Each worker builds one client and keeps it: its stems share a connection.
TEST_F(PrepareTest, AWorkerReusesItsClientForEveryDownload) {
  for (std::size_t i = 0; i < 4; ++i) serve_stem(i, 0);

  // One worker, four stems: four requests over a single connection.
  ASSERT_TRUE(run(download_jobs(4), 1).ok());

  EXPECT_EQ(server.request_count(), 4u);
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST_F(PrepareTest, AStemCancelledWhileItDecodesStaysCached) {
  const std::string url = serve_stem(0, 0);
  HoldingGateObserver observer;
  // Two permits, and the observer holds a worker inside its permit, which comes after the download
  // is cached.
  core::DecodeGate gate(2, &observer);

  core::PrepareStemsResult result = core::fail("not run");
  std::thread loader([&] { result = run(download_jobs(1), 1, {}, &gate); });
  // The worker now holds its permit, so the download is done; cancelling here stops it inside the
  // decode.
  observer.wait_for(1);
  cancel.cancel();
  observer.release_all();
  loader.join();

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, core::ErrorCode::Cancelled);
  // Cancelling did not remove the downloaded entry.
  EXPECT_EQ(cache->read(url), stem_file(0));
}

TEST_F(PrepareTest, WithItsDefaultsASongComesFromAllThreeSources) {
  serve_stem(0, 0);
  cache->put(url_of(1), stem_file(1));
  std::vector<StemJob> jobs = download_jobs(3);
  jobs[2].pushed = pushed_bytes(stem_file(2));
  HeldProgress progress(false);

  // `prepare_stems` is called directly with a 48 kHz output rate and its default worker settings.
  auto result = core::prepare_stems(jobs, 48000, cancel, progress.function(), cache.get());

  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->size(), 3u);
  for (const core::StemOutcome& outcome : *result) EXPECT_EQ(outcome.pcm->sample_rate(), 48000u);
  EXPECT_EQ((*result)[2].source, jobs[2].pushed);
  // Only stem 0 was downloaded; stem 1 came from the cache and stem 2 was pushed.
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(progress.calls().size(), 3u);
}

}  // namespace
}  // namespace mirelon::test
