// Several preparation workers and cache commands use one cache at once; it
// has no lock, so these tests check what its design promises: readers see no
// entry or a whole one, writers of one key never clash, and housekeeping
// (prune, clear, evict, stats) running beside writes breaks nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/cache/stem_cache.h"
#include "tests/core/cache/cache_fixture.h"

namespace mirelon::core {
namespace {

using test::CapturedDiagnostics;
using test::names_in;
using test::pattern_bytes;
using test::TempFolder;

constexpr int kKeys = 40;
constexpr int kWriters = 6;
constexpr int kReaders = 4;

std::string key_of(int i) { return "https://cdn.example/stems/" + std::to_string(i) + ".m4a"; }

// Two versions of each stem of different lengths, as two downloads of one
// URL may differ; a torn entry matches neither.
std::vector<std::uint8_t> version_of(int key, int version) {
  return pattern_bytes(static_cast<std::size_t>(20000 + 5000 * version + key),
                       static_cast<std::uint8_t>(key * 2 + version));
}

TEST(StemCacheThreaded, ReadersSeeNoEntryOrAWholeOneWhileWritersRace) {
  TempFolder folder;
  auto cache = StemCache::create(folder.path() / "stem-cache");
  CapturedDiagnostics diagnostics;
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::atomic<int> hits{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      int i = r;
      while (writing.load()) {
        const int key = i++ % kKeys;
        if (r % 2 == 0) {
          if (auto bytes = cache->read(key_of(key))) {
            ++hits;
            if (*bytes != version_of(key, 0) && *bytes != version_of(key, 1)) ++torn;
          }
        } else if (auto source = cache->open_file(key_of(key))) {
          ++hits;
          const std::vector<std::uint8_t> bytes(source->bytes().begin(), source->bytes().end());
          if (bytes != version_of(key, 0) && bytes != version_of(key, 1)) ++torn;
        }
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int key = 0; key < kKeys; ++key) cache->put(key_of(key), version_of(key, w % 2));
    });
  }
  for (auto& t : writers) t.join();
  writing.store(false);
  for (auto& t : readers) t.join();

  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(diagnostics.lines().empty());
  EXPECT_EQ(cache->stats().files, static_cast<std::uint32_t>(kKeys));
  EXPECT_EQ(names_in(cache->dir()).size(), static_cast<std::size_t>(kKeys)) << "no temporary file left";
  for (int key = 0; key < kKeys; ++key) {
    const auto bytes = cache->read(key_of(key));
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_TRUE(*bytes == version_of(key, 0) || *bytes == version_of(key, 1)) << key;
  }
}

TEST(StemCacheThreaded, HousekeepingBesideWritesBreaksNothing) {
  TempFolder folder;
  auto cache = StemCache::create(folder.path() / "stem-cache");
  CapturedDiagnostics diagnostics;
  std::atomic<bool> writing{true};

  std::thread housekeeping([&] {
    const std::vector<std::string> some = {key_of(1), key_of(5), key_of(9)};
    while (writing.load()) {
      (void)cache->stats();
      (void)cache->evict(some);
      (void)cache->clear();
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int key = w; key < kKeys * 4; key += kWriters) cache->put(key_of(key), version_of(key, 0));
    });
  }
  for (auto& t : writers) t.join();
  writing.store(false);
  housekeeping.join();

  // A clear may take a write's temporary file away before its rename; that
  // write reports it and leaves nothing behind. Nothing else is reported.
  for (const std::string& line : diagnostics.lines()) {
    EXPECT_EQ(line, "[native-audio] stem cache rename: No such file or directory");
  }
  for (const std::string& name : names_in(cache->dir())) {
    EXPECT_TRUE(name.ends_with(".m4a")) << name << " was left behind";
  }
  // Whatever survived is whole.
  for (int key = 0; key < kKeys * 4; ++key) {
    if (auto bytes = cache->read(key_of(key))) {
      EXPECT_EQ(*bytes, version_of(key, 0)) << key;
    }
  }
}

}  // namespace
}  // namespace mirelon::core
