/*
 * Tests prune_oldest_first on hand-built listings, with deleting done by a callback that records
 * or refuses each path. Entries go oldest modification time first, ties in listing order, until
 * the total size is at most the capacity. A refused delete is passed over and its size still
 * counts. The total left is returned.
 */
#include "core/cache/prune.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/core/cache/cache_fixture.h"

namespace mirelon::core {
namespace {

using test::kGiB;

constexpr std::uint64_t kCapacity = 4 * kGiB;

struct Entry {
  std::string name;
  std::uint64_t size;
  int age_seconds;  // larger is older
};

struct Case {
  std::string what;
  std::vector<Entry> entries;  // in listing order
  std::set<std::string> refuse_delete;
  std::vector<std::string> deleted;  // in the order of the delete attempts that succeeded
  std::uint64_t total_left;
};

TEST(PruneOldestFirst, DeletesLeastRecentlyUsedUntilTheTotalFits) {
  // In "several until it fits" the total is 6 GiB. Deleting a leaves 5 GiB, still over; deleting b
  // leaves exactly 4 GiB, which fits, so c and d stay. In "a refused delete is skipped", a's 2 GiB
  // stays counted and b's removal brings 5 GiB down to 4.
  const Case cases[] = {
      {"at capacity nothing goes", {{"a", 3 * kGiB, 30}, {"b", kGiB, 10}}, {}, {}, kCapacity},
      {"oldest first", {{"new", 2 * kGiB, 10}, {"old", 2 * kGiB, 30}, {"mid", kGiB, 20}}, {}, {"old"},
       3 * kGiB},
      {"equal times keep listing order",
       {{"x", kGiB, 20}, {"tie1", kGiB, 30}, {"tie2", kGiB, 30}, {"y", kGiB + 1, 10}}, {}, {"tie1"},
       3 * kGiB + 1},
      {"several until it fits",
       {{"a", kGiB, 40}, {"b", kGiB, 30}, {"c", 3 * kGiB, 20}, {"d", kGiB, 10}}, {}, {"a", "b"},
       4 * kGiB},
      {"a refused delete is skipped", {{"a", 2 * kGiB, 40}, {"b", kGiB, 30}, {"c", 2 * kGiB, 10}},
       {"a"}, {"b"}, 4 * kGiB},
      {"an entry larger than the capacity goes, newest or not", {{"huge", 5 * kGiB, 0}}, {},
       {"huge"}, 0},
      {"every delete refused", {{"a", 3 * kGiB, 20}, {"b", 3 * kGiB, 10}}, {"a", "b"}, {},
       6 * kGiB},
  };
  const FileTime now{std::chrono::seconds{1'700'000'000}};
  for (const Case& c : cases) {
    std::vector<ListedFile> listing;
    for (const Entry& e : c.entries) {
      ListedFile file;
      file.path = e.name;
      file.name = e.name;
      file.regular = true;
      file.size_bytes = e.size;
      // Ages count back from a fixed now, so a larger age_seconds gives an earlier time.
      file.modified = now - std::chrono::seconds{e.age_seconds};
      listing.push_back(file);
    }
    std::vector<std::string> deleted;
    const auto left = prune_oldest_first(listing, kCapacity, [&](const std::filesystem::path& path) {
      // Returning false reports a failed delete, so that entry stays and keeps counting toward the
      // total.
      if (c.refuse_delete.count(path.string()) != 0) return false;
      deleted.push_back(path.string());
      return true;
    });
    EXPECT_EQ(deleted, c.deleted) << c.what;
    EXPECT_EQ(left, c.total_left) << c.what;
  }
}

TEST(PruneOldestFirst, TimesCompareAtNanosecondResolution) {
  const FileTime now{std::chrono::seconds{1'700'000'000}};
  // The sizes sum to capacity + 1, and later is only one nanosecond newer. earlier goes first only
  // if times compare in nanoseconds; deleting its single byte then fits. A comparison in whole
  // seconds would tie and take later by listing order.
  std::vector<ListedFile> listing(2);
  listing[0].path = "later";
  listing[0].size_bytes = kCapacity;
  listing[0].modified = now + std::chrono::nanoseconds{1};
  listing[1].path = "earlier";
  listing[1].size_bytes = 1;
  listing[1].modified = now;
  std::vector<std::string> deleted;
  prune_oldest_first(listing, kCapacity, [&](const std::filesystem::path& path) {
    deleted.push_back(path.string());
    return true;
  });
  EXPECT_EQ(deleted, std::vector<std::string>{"earlier"});
}

}  // namespace
}  // namespace mirelon::core
