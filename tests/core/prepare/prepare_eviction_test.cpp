// A stem whose bytes came from the cache or a fresh download and then fail
// to decode loses its cache entry, so the next load downloads it again
// instead of failing until the cache is cleared. Pushed bytes, cancellation
// and memory running out never evict.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <memory>
#include <thread>

#include "tests/core/prepare/prepare_fixture.h"
#include "tests/support/alloc_guard.h"

namespace mirelon::test {
namespace {

using core::Error;
using core::ErrorCode;
using core::StemJob;
using ::testing::StartsWith;

const std::string kNotAudio = "these bytes are no audio file at all";

Error failure_of(const core::PrepareStemsResult& result) {
  return result.ok() ? Error{"(prepared)"} : result.error();
}

TEST_F(PrepareTest, UndecodableCachedBytesAreEvictedAndTheNextLoadDownloads) {
  const std::string url = serve_stem(0, 0);
  cache->put(url, bytes_of(kNotAudio));

  auto failed = run(download_jobs(1), 1);

  EXPECT_EQ(failure_of(failed).stem_id, "stem-0");
  EXPECT_THAT(failure_of(failed).text, StartsWith("probe: "));
  EXPECT_EQ(failure_of(failed).code, ErrorCode::DecodeFailed);
  EXPECT_FALSE(cached(url));
  EXPECT_EQ(server.request_count(), 0u);

  auto again = run(download_jobs(1), 1);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(cache->read(url), stem_file(0));
}

TEST_F(PrepareTest, UndecodableDownloadedBytesAreEvicted) {
  server.serve("/s0.m4a", {.body = kNotAudio});

  auto failed = run(download_jobs(1), 1);

  EXPECT_THAT(failure_of(failed).text, StartsWith("probe: "));
  EXPECT_EQ(failure_of(failed).code, ErrorCode::DecodeFailed);
  EXPECT_FALSE(cached(url_of(0)));
}

TEST_F(PrepareTest, UndecodablePushedBytesStayCached) {
  const std::string url = url_of(0);
  const auto pushed = core::StemSource::from_bytes(bytes_of(kNotAudio));

  auto failed = run(std::vector<StemJob>{{"pushed", url, 0, pushed}}, 1);

  EXPECT_EQ(failure_of(failed).code, ErrorCode::DecodeFailed);
  EXPECT_EQ(cache->read(url), bytes_of(kNotAudio));
}

TEST_F(PrepareTest, ACachedStemCancelledWhileItDecodesStaysCached) {
  const std::string url = url_of(0);
  cache->put(url, stem_file(0));
  HoldingGateObserver observer;
  core::DecodeGate gate(2, &observer);

  core::PrepareStemsResult result = core::fail("not run");
  std::thread loader([&] { result = run(download_jobs(1), 1, {}, &gate); });
  observer.wait_for(1);
  cancel.cancel();
  observer.release_all();
  loader.join();

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::Cancelled);
  EXPECT_EQ(cache->read(url), stem_file(0));
}

TEST_F(PrepareTest, ACachedStemThatRunsOutOfMemoryStaysCached) {
  const std::string url = url_of(0);
  const Bytes& stem = stem_file(9);  // half a second: its samples need 353 KB
  cache->put(url, stem);
  HoldingGateObserver observer;
  core::DecodeGate gate(2, &observer);
  // Inside its permit the worker's thread can no longer have large blocks,
  // until it ends.
  observer.on_acquired([] {
    thread_local std::unique_ptr<FailLargeAllocationsScope> no_large_blocks;
    no_large_blocks = std::make_unique<FailLargeAllocationsScope>(64 * 1024);
  });
  observer.release_all();

  auto failed = run(download_jobs(1), 1, {}, &gate);

  EXPECT_THAT(failure_of(failed).text, StartsWith("out of memory"));
  EXPECT_EQ(failure_of(failed).code, ErrorCode::OutOfMemory);
  EXPECT_EQ(cache->read(url), stem);
}

}  // namespace
}  // namespace mirelon::test
