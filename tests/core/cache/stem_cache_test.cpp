/*
 * Tests StemCache, which stores downloaded m4a bodies in a folder under names built from the
 * SHA-256 of the key, the URL text before the first '?'. put writes a temporary file and renames
 * it into place. It then deletes the oldest m4a entries until their total fits 4 GiB and removes
 * temporary files older than an hour. read, has and open_file are hits that refresh the entry's
 * modification time. Failures become one escaped diagnostic line.
 */
#include "core/cache/stem_cache.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cache/sha256.h"
#include "tests/core/cache/cache_fixture.h"

namespace mirelon::core {
namespace {

using std::chrono::seconds;
using test::bytes_of;
using test::CapturedDiagnostics;
using test::kGiB;
using test::make_sparse_file;
using test::modified_of;
using test::names_in;
using test::read_file;
using test::set_modified;
using test::TempFolder;
using test::write_file;

constexpr std::string_view kSongUrl = "https://cdn.example/s/42/Song.M4A?token=first";
constexpr std::string_view kSongKey = "https://cdn.example/s/42/Song.M4A";

// A cache whose prune passes see a fixed "now", so ages are set, not waited for.
class StemCacheTest : public ::testing::Test {
 protected:
  // Ten seconds behind the real clock, so files the test writes are newer than now_, while
  // backdated ones, now_ minus n seconds, keep their set order.
  const FileTime now_ = std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now() - seconds{10});
  TempFolder folder_;
  const std::filesystem::path dir_ = folder_.path() / "data" / "stem-cache";
  // Members initialize in declaration order, so now_ and dir_ exist before the cache is created.
  // The cache makes dir_ and its missing parents.
  Ref<StemCache> cache_ = StemCache::create(dir_, [this] { return now_; });

  std::filesystem::path entry_path(std::string_view url_or_key) const {
    // path_for strips the query itself, so a URL or a bare key yields the same path.
    return cache_->path_for(url_or_key).value();
  }
};

TEST_F(StemCacheTest, CreatesItsFolderWithTheMissingParents) {
  EXPECT_TRUE(std::filesystem::is_directory(dir_));
  // 4294967296 is 4 GiB, 4 * 1024^3.
  EXPECT_EQ(cache_->capacity_bytes(), 4294967296u);
}

TEST_F(StemCacheTest, EntriesAreNamedBySha256OfTheKey) {
  // FIPS 180-4's test vector for "abc".
  EXPECT_EQ(entry_path("abc?query"),
            dir_ / "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.m4a");
  EXPECT_EQ(entry_path(kSongUrl), dir_ / (sha256_hex(kSongKey).value() + ".m4a"));
  // Keys are case-sensitive: these differ only in letter case, yet get different names.
  EXPECT_NE(entry_path("https://cdn.example/song.m4a"), entry_path("https://cdn.example/Song.m4a"));
}

TEST_F(StemCacheTest, PutStoresUnderTheKeyAndAnotherQueryReadsIt) {
  cache_->put(kSongUrl, bytes_of("aac bytes"));
  EXPECT_EQ(read_file(dir_ / (sha256_hex(kSongKey).value() + ".m4a")), "aac bytes");
  // Another query string maps to the same key, so this read hits the entry written under
  // token=first.
  EXPECT_EQ(cache_->read("https://cdn.example/s/42/Song.M4A?token=second"), bytes_of("aac bytes"));
  EXPECT_EQ(names_in(dir_).size(), 1u) << "no temporary file stays behind";
}

TEST_F(StemCacheTest, PutSkipsKeysThatDoNotEndInM4a) {
  struct Case {
    std::string url_or_key;
    std::string printed_key;
  };
  // The .m4a check runs on the key after the query is removed. A fragment or another suffix after
  // .m4a makes it a non-m4a key, and the diagnostic prints the key, not the whole URL.
  const Case cases[] = {
      {"https://cdn.example/a.mp3?x=1", "https://cdn.example/a.mp3"},
      {"", ""},
      {"?sig=1", ""},
      {"m4a", "m4a"},
      {"https://cdn.example/a.m4a#t=10", "https://cdn.example/a.m4a#t=10"},
      {"https://cdn.example/a.m4a.part", "https://cdn.example/a.m4a.part"},
  };
  for (const Case& c : cases) {
    CapturedDiagnostics diagnostics;
    cache_->put(c.url_or_key, bytes_of("bytes"));
    EXPECT_EQ(diagnostics.lines(),
              std::vector<std::string>{"[native-audio] stem cache skipping non-m4a key: " + c.printed_key})
        << c.url_or_key;
    EXPECT_TRUE(names_in(dir_).empty()) << c.url_or_key;
  }
}

TEST_F(StemCacheTest, PutTakesM4aInAnyLetterCase) {
  // A bare .m4a is accepted: the suffix needs no name before it.
  for (const std::string key : {"a.m4a", "b.M4A", "c.M4a", ".m4a"}) {
    cache_->put(key, bytes_of("x"));
    EXPECT_TRUE(cache_->has(key)) << key;
  }
}

TEST_F(StemCacheTest, AKeyInADiagnosticCannotForgeALine) {
  CapturedDiagnostics diagnostics;
  // The key holds a newline, a carriage return and an escape sequence. Once escaped, they all stay
  // on the one diagnostic line.
  cache_->put("evil.mp3\n[native-audio] stem cache write: forged\r\x1b[2K", bytes_of("x"));
  ASSERT_EQ(diagnostics.lines().size(), 1u);
  EXPECT_EQ(diagnostics.lines()[0],
            "[native-audio] stem cache skipping non-m4a key: "
            "evil.mp3\\n[native-audio] stem cache write: forged\\r\\x1b[2K");
}

TEST_F(StemCacheTest, AnExistingEntryIsRefreshedNotRewrittenAndNothingIsPruned) {
  cache_->put(kSongUrl, bytes_of("first"));
  const auto entry = entry_path(kSongUrl);
  // Backdated so that the refresh below shows as a newer time.
  set_modified(entry, now_ - seconds{500});
  // A stale temporary file shows whether a prune pass ran.
  const auto stale = dir_ / "1.2-stale.tmp";
  write_file(stale, "left by a crash");
  set_modified(stale, now_ - seconds{7200});

  // A second put for an existing entry only touches it. The content stays "first", and the
  // two-hour-old temporary file surviving shows that no prune ran.
  cache_->put(kSongUrl, bytes_of("second, longer"));
  EXPECT_EQ(read_file(entry), "first");
  EXPECT_GT(modified_of(entry), now_ - seconds{500});
  EXPECT_TRUE(std::filesystem::exists(stale));
}

TEST_F(StemCacheTest, AnEmptyBodyIsNeverStored) {
  CapturedDiagnostics diagnostics;
  // An empty body is dropped silently: no file and no diagnostic.
  cache_->put(kSongUrl, {});
  EXPECT_TRUE(names_in(dir_).empty());
  EXPECT_FALSE(cache_->has(kSongUrl));
  EXPECT_TRUE(diagnostics.lines().empty());
}

TEST_F(StemCacheTest, AnEmptyEntryIsAMissForEveryRead) {
  const auto entry = entry_path(kSongUrl);
  write_file(entry, "");
  // Backdated so that any refresh by the calls below would show in the last check.
  set_modified(entry, now_ - seconds{500});
  EXPECT_EQ(cache_->read(kSongUrl), std::nullopt);
  EXPECT_EQ(cache_->open_file(kSongUrl), nullptr);
  EXPECT_FALSE(cache_->has(kSongUrl));
  EXPECT_EQ(modified_of(entry), now_ - seconds{500}) << "a miss refreshes nothing";
}

TEST_F(StemCacheTest, PutReplacesAnEmptyEntry) {
  write_file(entry_path(kSongUrl), "");
  // Unlike a non-empty entry, which put only refreshes, an empty one is written over.
  cache_->put(kSongUrl, bytes_of("real stem"));
  EXPECT_EQ(cache_->read(kSongUrl), bytes_of("real stem"));
}

TEST_F(StemCacheTest, HitsRefreshTheModificationTime) {
  struct Case {
    std::string what;
    std::function<bool()> hit;
  };
  // The entry is backdated again before each hit, so each of the three is checked on its own.
  const Case cases[] = {
      {"read", [&] { return cache_->read(kSongUrl).has_value(); }},
      {"has", [&] { return cache_->has(kSongUrl); }},
      {"open_file", [&] { return cache_->open_file(kSongUrl) != nullptr; }},
  };
  cache_->put(kSongUrl, bytes_of("stem"));
  const auto entry = entry_path(kSongUrl);
  const FileTime old_time = now_ - seconds{1000};
  for (const Case& c : cases) {
    set_modified(entry, old_time);
    ASSERT_TRUE(c.hit()) << c.what;
    EXPECT_GT(modified_of(entry), old_time) << c.what;
  }
}

TEST_F(StemCacheTest, TouchFileSetsOnlyTheModificationTime) {
  const auto path = dir_ / "file.m4a";
  write_file(path, "x");
  const FileTime old_time = now_ - seconds{1000};
  set_modified(path, old_time);
  test::set_accessed(path, old_time);
  // touch_file returns a Result. A missing file gives an error whose text is the system message
  // without the code.
  ASSERT_TRUE(touch_file(path));
  EXPECT_GT(modified_of(path), old_time);
  EXPECT_EQ(test::accessed_of(path), old_time);

  const auto missing = touch_file(dir_ / "missing.m4a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.m4a")) << "touching never creates";
}

TEST_F(StemCacheTest, MissesAnswerNothingAndCreateNothing) {
  EXPECT_EQ(cache_->read(kSongUrl), std::nullopt);
  EXPECT_EQ(cache_->open_file(kSongUrl), nullptr);
  EXPECT_FALSE(cache_->has(kSongUrl));
  // A folder carrying an entry's name is not a hit. The misses create no file, so that folder is
  // the only name left.
  std::filesystem::create_directory(entry_path("folder.m4a"));
  EXPECT_EQ(cache_->read("folder.m4a"), std::nullopt);
  EXPECT_EQ(cache_->open_file("folder.m4a"), nullptr);
  EXPECT_FALSE(cache_->has("folder.m4a"));
  EXPECT_EQ(names_in(dir_).size(), 1u);
}

TEST_F(StemCacheTest, OpenFileMapsTheEntryAndNeverDeletesIt) {
  cache_->put(kSongUrl, bytes_of("mapped"));
  // open_file hands back a StemSource of kind kFile whose bytes come from the entry; releasing it
  // leaves the entry in place.
  auto source = cache_->open_file(kSongUrl);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->kind(), StemSource::Kind::kFile);
  EXPECT_EQ(std::string(source->bytes().begin(), source->bytes().end()), "mapped");
  source.reset();
  EXPECT_TRUE(cache_->has(kSongUrl));
}

TEST_F(StemCacheTest, AWriteDeletesTheOldestEntriesUntilTheTotalFits) {
  // Sparse files report gigabytes without using the disk.
  const auto old = dir_ / "old.m4a";
  const auto mid = dir_ / "mid.m4a";
  const auto big = dir_ / "big.m4a";
  // old, mid and big hold 4 GiB - 1 bytes, so one.m4a makes exactly 4 GiB. two.m4a brings it to 4
  // GiB + 2, and old goes, leaving 3 GiB + 2. recent and three.m4a bring it to 5 GiB + 3. mid goes
  // (4 GiB + 3, still over), then big (2 GiB + 4). recent and the new entries stay.
  make_sparse_file(old, kGiB);
  make_sparse_file(mid, kGiB);
  make_sparse_file(big, 2 * kGiB - 1);
  set_modified(old, now_ - seconds{300});
  set_modified(mid, now_ - seconds{200});
  set_modified(big, now_ - seconds{100});

  cache_->put("one.m4a", bytes_of("1"));  // exactly 4 GiB: it fits
  EXPECT_EQ(cache_->stats(), (StemCacheStats{4 * kGiB, 4}));

  cache_->put("two.m4a", bytes_of("22"));  // one byte over: the oldest goes
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_EQ(cache_->stats(), (StemCacheStats{3 * kGiB + 2, 4}));

  const auto recent = dir_ / "recent.m4a";
  make_sparse_file(recent, 2 * kGiB);
  set_modified(recent, now_ - seconds{50});
  cache_->put("three.m4a", bytes_of("3"));  // 5 GiB + 3: two go, oldest first
  EXPECT_FALSE(std::filesystem::exists(mid));
  EXPECT_FALSE(std::filesystem::exists(big));
  EXPECT_TRUE(std::filesystem::exists(recent));
  for (const char* key : {"one.m4a", "two.m4a", "three.m4a"}) EXPECT_TRUE(cache_->has(key)) << key;
}

TEST_F(StemCacheTest, TiedEntriesGoInListingOrder) {
  // Which of two equal times the folder lists first is the system's choice;
  // read it back and expect that one to go.
  const auto tie1 = dir_ / "tie1.m4a";
  const auto tie2 = dir_ / "tie2.m4a";
  make_sparse_file(tie1, 2 * kGiB);
  make_sparse_file(tie2, 2 * kGiB);
  set_modified(tie1, now_ - seconds{300});
  set_modified(tie2, now_ - seconds{300});
  // Both entries are 2 GiB, so the new 1-byte entry puts the total one byte over. One delete is
  // enough, so only the first listed goes.
  const auto listing = list_folder(dir_).value();
  ASSERT_EQ(listing.size(), 2u);
  cache_->put("new.m4a", bytes_of("x"));
  EXPECT_FALSE(std::filesystem::exists(listing[0].path));
  EXPECT_TRUE(std::filesystem::exists(listing[1].path));
}

TEST_F(StemCacheTest, StaleTemporaryFilesGoAfterAnHourAndNeverCount) {
  struct Temp {
    std::string name;
    seconds age;
    bool stays;
  };
  // Only a temporary file strictly older than 3600 s goes; exactly 3600 s and a future time stay.
  // Each temporary file and notes.txt report 5 GiB, yet the 10-byte old.m4a survives, so neither
  // kind counts toward the total.
  const Temp temps[] = {
      {"1.0-a.tmp", seconds{3601}, false},
      {"1.1-b.tmp", seconds{3600}, true},  // exactly an hour stays
      {"1.2-c.tmp", seconds{-60}, true},   // a time in the future stays
      {"1.3-d.tmp", seconds{10}, true},
  };
  for (const Temp& t : temps) {
    make_sparse_file(dir_ / t.name, 5 * kGiB);  // would overflow the cache if counted
    set_modified(dir_ / t.name, now_ - t.age);
  }
  make_sparse_file(dir_ / "notes.txt", 5 * kGiB);
  set_modified(dir_ / "notes.txt", now_ - seconds{999999});
  make_sparse_file(dir_ / "old.m4a", 10);
  set_modified(dir_ / "old.m4a", now_ - seconds{999999});

  cache_->put("new.m4a", bytes_of("x"));
  for (const Temp& t : temps) EXPECT_EQ(std::filesystem::exists(dir_ / t.name), t.stays) << t.name;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "old.m4a")) << "temporary and other files never count";
}

TEST_F(StemCacheTest, StatsCountOnlyM4aRegularFiles) {
  cache_->put("a.m4a", bytes_of("12345"));
  cache_->put("b.m4a", bytes_of("123"));
  write_file(dir_ / "9.9-x.tmp", "temporary");
  write_file(dir_ / "notes.txt", "other");
  std::filesystem::create_directory(dir_ / "sub.m4a");
  std::filesystem::create_symlink(entry_path("a.m4a"), dir_ / "link.m4a");
  // Only a.m4a and b.m4a count, 5 + 3 = 8 bytes. The .tmp, the .txt, the folder named sub.m4a and
  // the symlink named link.m4a are left out.
  EXPECT_EQ(cache_->stats(), (StemCacheStats{8, 2}));
}

TEST_F(StemCacheTest, ClearDeletesEveryRegularFileAndCountsItsSize) {
  cache_->put("a.m4a", bytes_of("12345"));
  write_file(dir_ / "9.9-x.tmp", "temporary");  // 9 bytes
  write_file(dir_ / "notes.txt", "other");      // 5 bytes
  std::filesystem::create_directory(dir_ / "sub");
  write_file(dir_ / "sub" / "inner.m4a", "inner");
  std::filesystem::create_symlink(dir_ / "sub" / "inner.m4a", dir_ / "link.m4a");

  // clear removes a.m4a (5), the temporary file (9) and notes.txt (5), 19 bytes. It leaves the
  // symlink and the subfolder and does not enter sub, and a second call finds nothing.
  EXPECT_EQ(cache_->clear(), 5u + 9u + 5u);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"link.m4a", "sub"}));
  EXPECT_EQ(read_file(dir_ / "sub" / "inner.m4a"), "inner");
  EXPECT_EQ(cache_->clear(), 0u);
}

TEST_F(StemCacheTest, EvictDeletesEachKeysEntryAndSumsTheSizes) {
  cache_->put("https://cdn.example/a.m4a?x=1", bytes_of("12345"));
  cache_->put("https://cdn.example/b.m4a", bytes_of("123"));
  cache_->put("https://cdn.example/c.m4a", bytes_of("1"));
  // a's key comes with another query and still matches. b is listed twice, but the second delete
  // finds nothing, so the sum is 5 + 3 = 8. The unknown key adds 0.
  const std::vector<std::string> keys = {"https://cdn.example/a.m4a?other=2", "https://cdn.example/b.m4a",
                                         "https://cdn.example/unknown.m4a", "https://cdn.example/b.m4a"};
  EXPECT_EQ(cache_->evict(keys), 8u);
  EXPECT_FALSE(cache_->has("https://cdn.example/a.m4a"));
  EXPECT_TRUE(cache_->has("https://cdn.example/c.m4a"));
  EXPECT_EQ(cache_->evict(keys), 0u);
}

TEST_F(StemCacheTest, AMissingFolderAnswersZeroesAndTheNextPutRecreatesIt) {
  // The folder is removed after create, so every call meets a missing folder, and put has to
  // recreate it.
  std::filesystem::remove_all(dir_);
  EXPECT_EQ(cache_->stats(), (StemCacheStats{0, 0}));
  EXPECT_EQ(cache_->clear(), 0u);
  const std::vector<std::string> keys = {"a.m4a"};
  EXPECT_EQ(cache_->evict(keys), 0u);
  EXPECT_FALSE(cache_->has("a.m4a"));

  cache_->put("a.m4a", bytes_of("back"));
  EXPECT_EQ(cache_->read("a.m4a"), bytes_of("back"));
}

TEST_F(StemCacheTest, AFolderThatCannotBeCreatedIsReported) {
  // A regular file stands where a parent folder must go, so creating the folder fails. create
  // still returns a cache, and the failure is reported when put runs.
  write_file(folder_.path() / "blocker", "a file where a folder should be");
  auto blocked = StemCache::create(folder_.path() / "blocker" / "stem-cache");
  CapturedDiagnostics diagnostics;
  blocked->put("a.m4a", bytes_of("x"));
  EXPECT_EQ(diagnostics.lines(), std::vector<std::string>{"[native-audio] stem cache dir: Not a directory"});
  EXPECT_FALSE(blocked->has("a.m4a"));
}

TEST_F(StemCacheTest, AFailedWriteIsReportedAndLeavesNoFile) {
  // A file-size limit makes the write fail even for root; the signal it
  // raises is ignored so that write() reports EFBIG instead.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 16;
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  CapturedDiagnostics diagnostics;
  // put runs under the 16-byte limit, so its 64-byte write fails. The limit and the handler are
  // restored right after, before any assertion can end the test early.
  cache_->put("a.m4a", std::vector<std::uint8_t>(64, 7));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(diagnostics.lines(), std::vector<std::string>{"[native-audio] stem cache write: File too large"});
  // The partly written temporary file is removed as well.
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(StemCacheTest, AFailedRenameIsReportedAndLeavesNoTemporaryFile) {
  // A non-empty folder squats on the entry's name, so the rename cannot replace it.
  std::filesystem::create_directory(entry_path("a.m4a"));
  write_file(entry_path("a.m4a") / "inside", "x");
  CapturedDiagnostics diagnostics;
  cache_->put("a.m4a", bytes_of("stem"));
  EXPECT_EQ(diagnostics.lines(), std::vector<std::string>{"[native-audio] stem cache rename: Is a directory"});
  // Only the squatting folder remains: the temporary file was removed after the rename failed.
  EXPECT_EQ(names_in(dir_).size(), 1u);
}

TEST(StemCacheOpen, UsesTheStemCacheFolderOfTheDataFolder) {
  TempFolder folder;
  // The cache folder is stem-cache inside the given data folder, created when the cache opens.
  auto cache = StemCache::open_in_data_folder(folder.path() / "app.mirelon.desktop");
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->dir(), folder.path() / "app.mirelon.desktop" / "stem-cache");
  EXPECT_TRUE(std::filesystem::is_directory(cache->dir()));
}

TEST(StemCacheOpen, WithoutADataFolderTheCacheIsDisabled) {
  CapturedDiagnostics diagnostics;
  // When the data folder is an error, open_in_data_folder returns null and reports the error's
  // text.
  auto cache = StemCache::open_in_data_folder(fail("no home folder"));
  EXPECT_EQ(cache, nullptr);
  EXPECT_EQ(diagnostics.lines(),
            std::vector<std::string>{"[native-audio] no app data dir; stem cache disabled: no home folder"});
}

}  // namespace
}  // namespace mirelon::core
