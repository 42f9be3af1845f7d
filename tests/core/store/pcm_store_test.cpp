// The store: its folders, finishing entries (and keeping one already
// there), lookups, unusable entries, pruning around open readers, and the
// failures that need no file permissions to provoke.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/store/pcm_entry_format.h"
#include "core/store/pcm_store.h"
#include "tests/core/store/store_fixture.h"

namespace mirelon::core {
namespace {

using test::TempFolder;

// Path of the entry that write_entry leaves for the identity of seed with that many frames.
std::filesystem::path entry_path(const std::filesystem::path& dir, std::uint32_t seed, std::uint64_t frames) {
  return dir / pcm_entry_file_name(test::identity_of(seed), frames);
}

TEST(PcmStoreTest, CreatesItsFolderAndTheSourceFolder) {
  TempFolder folder;
  const auto dir = folder.path() / "a" / "store";
  // The store path is two levels below the temporary folder, so creation also makes the missing
  // parent. The second argument, 1000, is the capacity in bytes.
  auto store = PcmStore::create(dir, 1000);
  ASSERT_TRUE(store) << store.error().text;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "src"));
  EXPECT_EQ((*store)->dir(), dir);
  EXPECT_EQ((*store)->capacity_bytes(), 1000u);
  // A trailing separator names the same folder.
  auto again = PcmStore::create(dir.string() + "/", 1000);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->dir(), dir);
}

TEST(PcmStoreTest, AFileWhereTheFolderShouldBeFailsTheCreation) {
  TempFolder folder;
  // A one-byte file occupies the store's path.
  test::write_bytes(folder.path() / "store", {1});
  auto store = PcmStore::create(folder.path() / "store", 1000);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().text.starts_with("pcm store folder: ")) << store.error().text;
}

TEST(PcmStoreTest, AFolderAtTheTemporaryNameFailsTheEntryCreation) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  // The temporary name is the identity, the process id and a counter starting at 0, ending in
  // .tmp. A folder at that name makes the first open fail.
  std::filesystem::create_directory(folder.path() / fmt::format("{}.{}-0.tmp", test::identity_of(1), ::getpid()));
  auto writer = PcmStore::create_entry(store, test::identity_of(1));
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().text, "pcm store create: Is a directory");
  // The next name is free.
  EXPECT_TRUE(PcmStore::create_entry(store, test::identity_of(1)));
}

TEST(PcmStoreTest, AFinishedEntryIsFoundAgainUntilItGoes) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  const auto samples = test::stereo_noise(5000, 1);
  auto source = test::write_entry(store, test::identity_of(1), samples);
  ASSERT_NE(streamed_pcm(*source), nullptr);
  EXPECT_EQ(test::names_in(folder.path()),
            (std::vector<std::string>{test::identity_of(1) + ".5000.pcm", test::identity_of(1) + ".5000.peaks", "src"}));
  // Dropping the source leaves the store's record as the only way back to the entry.
  source = nullptr;

  auto found = store->lookup(test::identity_of(1));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->frames(), 5000u);
  EXPECT_EQ(found->path(), entry_path(folder.path(), 1, 5000));
  // The looked-up entry, wrapped as a streamed source, reads back the written samples exactly.
  EXPECT_EQ(test::load_all(*PcmSource::streamed(std::move(found))), samples);
  // An identity never written has no record.
  EXPECT_EQ(store->lookup(test::identity_of(2)), nullptr);
}

TEST(PcmStoreTest, OpeningAnEntryMarksItAsJustUsed) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  test::write_entry(store, test::identity_of(1), test::stereo_noise(100, 1));
  const auto entry = entry_path(folder.path(), 1, 100);
  // Backdates the entry to 1000 seconds after the epoch. The lookup must move its time to now, far
  // more than a year later.
  test::set_modified_seconds(entry, 1000);
  auto found = store->lookup(test::identity_of(1));
  ASSERT_NE(found, nullptr);
  EXPECT_GT(test::modified_seconds(entry), 1000 + 365 * 24 * 3600);
}

TEST(PcmStoreTest, TwoWritersOfOneIdentityBothFinishAndTheFirstFileStays) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  const auto first = test::stereo_noise(6000, 1);
  const auto second = test::stereo_noise(6000, 2);
  auto a = std::move(PcmStore::create_entry(store, test::identity_of(9))).value();
  // Both writers for identity 9 are open together before either finishes.
  auto b = std::move(PcmStore::create_entry(store, test::identity_of(9))).value();
  ASSERT_TRUE(a->push_samples(first));
  ASSERT_TRUE(b->push_samples(second));
  auto from_a = PcmStore::finish_entry(store, std::move(a));
  // b finishes second and finds a's entry already at the same name. Its own samples are dropped
  // and its temporary file is removed.
  auto from_b = PcmStore::finish_entry(store, std::move(b));
  ASSERT_TRUE(from_a) << from_a.error().text;
  ASSERT_TRUE(from_b) << from_b.error().text;
  EXPECT_EQ(test::entries_in(folder.path()), std::vector{entry_path(folder.path(), 9, 6000)});
  EXPECT_EQ(test::names_in(folder.path()).size(), 3u);  // the entry, its sidecar, "src": no temporary file
  EXPECT_EQ(test::load_all(**from_a), first);
  EXPECT_EQ(test::load_all(**from_b), first);  // the existing file was kept
  // Each finished source holds one reader on the shared file.
  EXPECT_EQ(store->registry()->readers(entry_path(folder.path(), 9, 6000)), 2u);
}

TEST(PcmStoreTest, AFolderAtTheEntryNameFailsTheFinishAndTheLookup) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  // A folder takes the entry's final name before any writer finishes.
  std::filesystem::create_directory(entry_path(folder.path(), 1, 5000));
  auto writer = std::move(PcmStore::create_entry(store, test::identity_of(1))).value();
  ASSERT_TRUE(writer->push_samples(test::stereo_noise(5000, 1)));
  auto finished = PcmStore::finish_entry(store, std::move(writer));
  ASSERT_FALSE(finished);
  EXPECT_TRUE(finished.error().text.starts_with("pcm entry")) << finished.error().text;
  // The record stays, and the lookup finds it unusable and lets it go.
  EXPECT_EQ(store->lookup(test::identity_of(1)), nullptr);
  // The folder is left in place, and no sidecar is written for the failed entry.
  EXPECT_EQ(test::names_in(folder.path()), (std::vector<std::string>{test::identity_of(1) + ".5000.pcm", "src"}));
}

TEST(PcmStoreTest, ATruncatedEntryIsFoundUnusableAndRemovedWithItsSidecar) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  test::write_entry(store, test::identity_of(1), test::stereo_noise(5000, 1));
  const auto entry = entry_path(folder.path(), 1, 5000);
  // One byte short, the entry can no longer be opened.
  std::filesystem::resize_file(entry, std::filesystem::file_size(entry) - 1);
  EXPECT_EQ(store->lookup(test::identity_of(1)), nullptr);
  // The failed lookup removes the entry and its sidecar from the folder.
  EXPECT_EQ(test::names_in(folder.path()), std::vector<std::string>{"src"});
  // It also drops the record, so a second lookup still finds nothing.
  EXPECT_EQ(store->lookup(test::identity_of(1)), nullptr);
}

TEST(PcmStoreTest, OpenEntryChecksTheFileAgainstItsRecord) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  test::write_entry(store, test::identity_of(1), test::stereo_noise(5000, 1));
  const auto entry = entry_path(folder.path(), 1, 5000);
  const std::uint64_t size = std::filesystem::file_size(entry);

  // open_entry takes the path and the size and frame count the record expects. The file must
  // exist, have that size, and parse with that frame count.
  auto missing = store->open_entry(folder.path() / "none.5000.pcm", size, 5000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "pcm store open: No such file or directory");
  auto resized = store->open_entry(entry, size + 1, 5000);
  ASSERT_FALSE(resized);
  EXPECT_EQ(resized.error().text, fmt::format("pcm store: {} is {} bytes, expected {}", entry.string(), size, size + 1));
  auto renamed = store->open_entry(entry, size, 5001);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().text, "pcm entry: 5000 frames in the footer, 5001 in the name");
  EXPECT_EQ(store->registry()->readers(entry), 0u);  // failed opens hold nothing
}

// Entries of silence of one length code to files of one size.
std::uint64_t silent_entry_bytes(std::uint64_t frames) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  // 2 * frames zero samples. Silence of one length codes to one size, so this size holds for each
  // silent entry below.
  test::write_entry(store, test::identity_of(0), std::vector<float>(2 * frames));
  return std::filesystem::file_size(test::entries_in(folder.path()).at(0));
}

TEST(PcmStoreTest, PruningPassesOverAnOpenEntryAndDeletesTheNextOldestInstead) {
  const std::uint64_t size = silent_entry_bytes(5000);
  TempFolder folder;
  // Room for two and a half entries: the third entry makes the store prune.
  auto store = test::make_store(folder.path(), 2 * size + size / 2);
  const std::vector<float> silence(2 * 5000);
  // held keeps entry 1 open through the pruning.
  auto held = test::write_entry(store, test::identity_of(1), silence);
  test::write_entry(store, test::identity_of(2), silence);
  test::set_modified_seconds(entry_path(folder.path(), 1, 5000), 100);  // the oldest, but open
  test::set_modified_seconds(entry_path(folder.path(), 2, 5000), 200);

  // The third entry takes the total above two and a half entries, and the store prunes. Entry 1 is
  // the oldest but open, so entry 2, the next oldest, is deleted with its sidecar.
  auto third = test::write_entry(store, test::identity_of(3), silence);
  EXPECT_EQ(test::entries_in(folder.path()),
            (std::vector{entry_path(folder.path(), 1, 5000), entry_path(folder.path(), 3, 5000)}));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / (test::identity_of(2) + ".5000.peaks")));
  EXPECT_EQ(store->lookup(test::identity_of(2)), nullptr);
  EXPECT_NE(store->lookup(test::identity_of(1)), nullptr);
}

TEST(PcmStoreTest, PruningKeepsEveryOpenEntryEvenAboveTheCapacity) {
  TempFolder folder;
  // A capacity of 1 byte is below any entry, so every entry not held is a candidate.
  auto store = test::make_store(folder.path(), 1);
  auto a = test::write_entry(store, test::identity_of(1), test::stereo_noise(100, 1));
  auto b = test::write_entry(store, test::identity_of(2), test::stereo_noise(100, 2));
  // Both entries are open, so pruning deletes nothing even though the store is over capacity.
  store->prune();
  EXPECT_EQ(test::entries_in(folder.path()).size(), 2u);
  // Releasing a leaves entry 1 the only prunable entry.
  a = nullptr;
  store->prune();
  EXPECT_EQ(test::entries_in(folder.path()), std::vector{entry_path(folder.path(), 2, 100)});
}

TEST(PcmStoreTest, AClosedReaderMakesItsEntryDeletableOnceNoOtherHoldsIt) {
  TempFolder folder;
  auto store = test::make_store(folder.path(), 1);
  auto first = test::write_entry(store, test::identity_of(1), test::stereo_noise(100, 1));
  auto second = store->lookup(test::identity_of(1));
  ASSERT_NE(second, nullptr);
  const auto entry = entry_path(folder.path(), 1, 100);
  // The source from the writer and the one from the lookup each count as a reader.
  EXPECT_EQ(store->registry()->readers(entry), 2u);
  first = nullptr;
  // Entry 1 still has the lookup's reader, so it survives.
  store->prune();
  EXPECT_TRUE(std::filesystem::exists(entry));
  second.reset();
  EXPECT_EQ(store->registry()->readers(entry), 0u);
  // With no reader left, pruning deletes the entry and drops its record.
  store->prune();
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(store->lookup(test::identity_of(1)), nullptr);
}

TEST(PcmStoreTest, AStoreKnowsOnlyTheEntriesItWrote) {
  // As designed: a store never scans its folder, so the entries of an
  // earlier store (an earlier run) are neither found nor pruned.
  TempFolder folder;
  // The first store is a temporary, destroyed at the end of this statement, and its entry stays in
  // the folder.
  test::write_entry(test::make_store(folder.path()), test::identity_of(1), test::stereo_noise(100, 1));
  auto later = test::make_store(folder.path(), 1);
  EXPECT_EQ(later->lookup(test::identity_of(1)), nullptr);
  later->prune();
  EXPECT_EQ(test::entries_in(folder.path()).size(), 1u);
}

TEST(PcmStoreTest, PeaksAreWrittenOnlyForEntriesOfThisStore) {
  TempFolder folder;
  auto store = test::make_store(folder.path() / "store");
  test::write_entry(store, test::identity_of(1), test::stereo_noise(100, 1));
  const auto entry = entry_path(store->dir(), 1, 100);
  // Removing the writer's sidecar means any sidecar found later was written by the calls below.
  std::filesystem::remove(pcm_peaks_path(entry));
  const StemPeaks peaks{{-0.5f, 0.5f}, 100};

  // A path with this store's entry name but in the parent folder is ignored.
  store->write_peaks(folder.path() / entry.filename(), peaks);  // another folder
  // A path in the store folder with no record is ignored too.
  store->write_peaks(entry_path(store->dir(), 2, 100), peaks);  // no such entry
  EXPECT_EQ(test::names_in(store->dir()), (std::vector<std::string>{entry.filename(), "src"}));
  EXPECT_EQ(test::names_in(folder.path()), std::vector<std::string>{"store"});

  store->write_peaks(entry, peaks);
  // For a known entry, the sidecar holds exactly the peaks' own byte form.
  EXPECT_EQ(test::read_bytes(pcm_peaks_path(entry)), peaks.to_bytes());
}

}  // namespace
}  // namespace mirelon::core
