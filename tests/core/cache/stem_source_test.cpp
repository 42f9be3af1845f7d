/*
 * Tests StemSource, which holds a stem's compressed bytes in one of several kinds: an owned array,
 * an array shared with another holder, a mapped file, or nothing. The tests check that from_bytes
 * takes the vector's buffer over without copying it, and that shared bytes are freed only when
 * their last holder lets go. They check that map_file gives a file, the empty kind or the system's
 * error, and that a mapped file is neither deleted by the source nor lost when its name is
 * removed. spill_to_file writes the bytes to a named file that is deleted with the source, or
 * hands the source back unchanged when it cannot.
 */
#include "core/cache/stem_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/core/cache/cache_fixture.h"

namespace mirelon::core {
namespace {

using test::bytes_of;
using test::names_in;
using test::read_file;
using test::TempFolder;
using test::write_file;

// Reads the bytes as characters over size(), so contents compare as plain strings for any kind,
// including the empty one.
std::string text_of(const StemSource& source) {
  return {reinterpret_cast<const char*>(source.bytes().data()), source.size()};
}

// The data pointer is taken before the move; getting the same pointer back from the source proves
// the vector's buffer moved in rather than being copied.
TEST(StemSource, FromBytesTakesTheArrayOverWithoutCopying) {
  auto bytes = bytes_of("compressed stem");
  const std::uint8_t* data = bytes.data();
  auto source = StemSource::from_bytes(std::move(bytes));
  EXPECT_EQ(source->kind(), StemSource::Kind::kSharedBytes);
  EXPECT_EQ(source->bytes().data(), data);
  EXPECT_EQ(text_of(*source), "compressed stem");
}

TEST(StemSource, PushedBytesLiveUntilTheirLastHolderLetsGo) {
  // The engine keeps pushed bytes while a source made from them is released.
  auto engine_bytes = std::make_shared<const std::vector<std::uint8_t>>(bytes_of("pushed"));
  // The weak pointer watches the array without keeping it alive, so expired() turns true exactly
  // when the last shared holder lets go.
  std::weak_ptr<const std::vector<std::uint8_t>> watch = engine_bytes;
  auto source = StemSource::from_shared_bytes(engine_bytes);
  EXPECT_EQ(source->bytes().data(), engine_bytes->data());
  source.reset();
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(*engine_bytes, bytes_of("pushed"));

  // And the other way round: the source outlives the engine's reference.
  source = StemSource::from_shared_bytes(engine_bytes);
  // After the engine drops its reference the source is the only holder, so the array stays alive
  // until the source is reset below.
  engine_bytes.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(text_of(*source), "pushed");
  source.reset();
  EXPECT_TRUE(watch.expired());
}

// A zero-length file comes back as the kEmpty kind with size 0 rather than as an error, while a
// missing path fails with the system's error text.
TEST(StemSource, MapFileGivesTheFileOrTheEmptyKindOrTheSystemsError) {
  TempFolder folder;
  write_file(folder.path() / "stem.m4a", "mapped bytes");
  write_file(folder.path() / "empty.m4a", "");

  auto mapped = StemSource::map_file(folder.path() / "stem.m4a");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped.value()->kind(), StemSource::Kind::kFile);
  EXPECT_EQ(text_of(*mapped.value()), "mapped bytes");
  EXPECT_EQ(mapped.value()->file_path(), folder.path() / "stem.m4a");
  EXPECT_FALSE(mapped.value()->deletes_file_on_release());

  auto empty = StemSource::map_file(folder.path() / "empty.m4a");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value()->kind(), StemSource::Kind::kEmpty);
  EXPECT_EQ(empty.value()->size(), 0u);

  auto missing = StemSource::map_file(folder.path() / "missing.m4a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory");

  EXPECT_FALSE(StemSource::map_file(folder.path()));  // a folder maps nothing
}

// map_file sources report deletes_file_on_release as false, so releasing one must leave the cache
// entry on disk with its contents intact.
TEST(StemSource, AMappedFileIsNeverDeletedByTheSource) {
  TempFolder folder;
  const auto path = folder.path() / "entry.m4a";
  write_file(path, "cache entry");
  auto mapped = StemSource::map_file(path);
  ASSERT_TRUE(mapped);
  mapped.value().reset();
  EXPECT_EQ(read_file(path), "cache entry");
}

// Removing the file's name after mapping must not change what the source reads: the mapping keeps
// the contents after the name is gone.
TEST(StemSource, MappedBytesOutliveTheFilesName) {
  TempFolder folder;
  const auto path = folder.path() / "entry.m4a";
  write_file(path, "still here");
  auto mapped = StemSource::map_file(path);
  ASSERT_TRUE(mapped);
  std::filesystem::remove(path);  // an eviction while a worker decodes
  EXPECT_EQ(text_of(*mapped.value()), "still here");
}

// The spill writes to the folder under the given name plus ".m4a", drops the in-memory array, and
// the resulting source deletes that file when released.
TEST(StemSourceSpill, MovesTheBytesToAFileThatGoesWithTheSource) {
  TempFolder folder;
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes_of("downloaded stem"));
  std::weak_ptr<const std::vector<std::uint8_t>> watch = shared;
  auto source = StemSource::from_shared_bytes(std::move(shared));

  auto spilled = StemSource::spill_to_file(std::move(source), folder.path(), "abc123");
  ASSERT_EQ(spilled->kind(), StemSource::Kind::kFile);
  EXPECT_TRUE(spilled->deletes_file_on_release());
  EXPECT_EQ(spilled->file_path(), folder.path() / "abc123.m4a");
  EXPECT_EQ(text_of(*spilled), "downloaded stem");
  EXPECT_TRUE(watch.expired()) << "the in-memory bytes had no other holder";
  // Only the final name is present, so whatever the spill wrote along the way did not stay in the
  // folder.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"abc123.m4a"});  // no temporary left

  // Releasing the spilled source is what removes its file; the folder ends up empty.
  spilled.reset();
  EXPECT_TRUE(names_in(folder.path()).empty());
}

// A stale file already under the target name is overwritten, and the spilled source reads the new
// bytes.
TEST(StemSourceSpill, ReplacesAFileOfTheSameName) {
  TempFolder folder;
  write_file(folder.path() / "k.m4a", "stale");
  auto spilled = StemSource::spill_to_file(StemSource::from_bytes(bytes_of("fresh")), folder.path(), "k");
  ASSERT_EQ(spilled->kind(), StemSource::Kind::kFile);
  EXPECT_EQ(text_of(*spilled), "fresh");
}

// In each case the same source pointer must come back and the folder must still hold only
// mapped.m4a, so nothing was written for a failed or needless spill.
TEST(StemSourceSpill, AnswersTheSourceUnchangedWhenThereIsNothingToSpillOrItFails) {
  TempFolder folder;
  write_file(folder.path() / "mapped.m4a", "on disk");
  struct Case {
    std::string what;
    Ref<StemSource> source;
    std::filesystem::path folder;
  };
  // "folder is a file" passes mapped.m4a itself as the folder, so the write cannot happen there.
  const Case cases[] = {
      {"empty shared bytes", StemSource::from_bytes({}), folder.path()},
      {"already a file", StemSource::map_file(folder.path() / "mapped.m4a").value(), folder.path()},
      {"folder missing", StemSource::from_bytes(bytes_of("x")), folder.path() / "missing"},
      {"folder is a file", StemSource::from_bytes(bytes_of("x")), folder.path() / "mapped.m4a"},
  };
  for (const Case& c : cases) {
    StemSource* before = c.source.get();
    auto after = StemSource::spill_to_file(c.source, c.folder, "name");
    EXPECT_EQ(after.get(), before) << c.what;
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"mapped.m4a"}) << c.what;
  }
}

}  // namespace
}  // namespace mirelon::core
