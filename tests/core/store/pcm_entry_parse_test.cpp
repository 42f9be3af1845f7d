// parse_pcm_entry against one corrupt file per check, and against every
// truncation of a real entry: the first failing check answers, and no read
// ever reaches past the file's last byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/store/pcm_entry_format.h"
#include "tests/core/store/memory_file.h"
#include "tests/core/store/store_fixture.h"

namespace mirelon::core {
namespace {

using test::MemoryFile;

// ceil(5000 / 4096) = 2 blocks, so the index has 3 entries and the last block holds 5000 - 4096 =
// 904 frames.
constexpr std::uint64_t kFrames = 5000;  // two blocks of 4096
constexpr std::uint64_t kDataBytes = 100;

// Offsets of the footer's fields from the file's end.
constexpr std::size_t kMagicFromEnd = 32;
// The footer is 32 bytes: 8 of magic, the 4-byte block size, the 4-byte rate, the 8-byte frame
// count and the 8-byte data length D. Each field's offset from the end is 32 minus its offset in
// the footer.
constexpr std::size_t kBlockFromEnd = 24;
constexpr std::size_t kRateFromEnd = 20;
constexpr std::size_t kFramesFromEnd = 16;
constexpr std::size_t kDataFromEnd = 8;

struct Entry {
  std::vector<std::uint8_t> bytes;

  template <class T>
  void set_from_end(std::size_t from_end, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      // Writes value little-endian over sizeof(T) bytes, starting from_end bytes before the end.
      // The template argument picks the field's width, so a 4-byte field leaves its neighbour
      // alone.
      bytes[bytes.size() - from_end + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
  }
  // Index entry i (of N + 1 = 3).
  void set_index(std::size_t i, std::uint64_t offset) {
    // The index starts right after the kDataBytes bytes of blocks, 8 little-endian bytes per
    // entry.
    for (std::size_t b = 0; b < 8; ++b) bytes[kDataBytes + 8 * i + b] = static_cast<std::uint8_t>(offset >> (8 * b));
  }
};

// A consistent entry of 5000 frames: 100 bytes of blocks (60 and 40), the
// index (0, 60, 100) and the footer. The blocks are not FLAC: the parser
// never decodes.
Entry consistent_entry() {
  Entry entry;
  entry.bytes.assign(kDataBytes, 0xA5);
  const std::uint64_t index[] = {0, 60, kDataBytes};
  // The trailer puts the index at byte 100 and the footer last, with D = 100. The file is
  // therefore 100 + 3 * 8 + 32 = 156 bytes.
  const auto trailer = pcm_entry_trailer(index, kFrames, 48000);
  entry.bytes.insert(entry.bytes.end(), trailer.begin(), trailer.end());
  return entry;
}

struct CorruptCase {
  const char* what;
  std::function<void(Entry&)> corrupt;
  std::string expected;
  // Passed to the parser as the name's frame count. A case that changes it tests the footer's
  // count against the name.
  std::uint64_t expected_frames = kFrames;
  // Reads at these offsets fail; none by default.
  std::uint64_t fail_from = UINT64_MAX;
  // UINT64_MAX to 0 is an empty range, so by default no read fails.
  std::uint64_t fail_to = 0;
};

TEST(ParsePcmEntryTest, AConsistentEntryGivesItsLayout) {
  MemoryFile file(consistent_entry().bytes);
  // The parser takes the file, its size and the frame count from the name. The layout it returns
  // holds the index and the footer's fields.
  auto layout = parse_pcm_entry(file, file.size(), kFrames);
  ASSERT_TRUE(layout) << layout.error().text;
  EXPECT_EQ(layout->index, (std::vector<std::uint64_t>{0, 60, kDataBytes}));
  EXPECT_EQ(layout->frames, kFrames);
  EXPECT_EQ(layout->block_frames, 4096u);
  EXPECT_EQ(layout->sample_rate, 48000u);
  EXPECT_EQ(layout->blocks(), 2u);
  EXPECT_EQ(layout->frames_in_block(1), 904u);
  EXPECT_FALSE(file.read_outside());
}

TEST(ParsePcmEntryTest, EachCheckRefusesItsCorruptFileWithoutReadingOutsideIt) {
  const std::uint64_t size = consistent_entry().bytes.size();  // 100 + 24 + 32 = 156
  // Each case changes one thing in an otherwise consistent entry, so the expected text names the
  // one check that refuses it. A file must hold D, plus 8 bytes per index entry, plus the 32-byte
  // footer. D = 101 needs 101 + 24 + 32 = 157 bytes, and 9000 frames make 3 blocks needing 100 +
  // 32 + 32 = 164; both exceed 156. The failing range [100, 101) covers only the index's first
  // byte.
  const CorruptCase cases[] = {
      {"shorter than a footer", [](Entry& e) { e.bytes.resize(31); },
       "pcm entry: 31 bytes is shorter than a footer"},
      {"footer unreadable", [](Entry&) {}, "pcm entry footer: Input/output error", kFrames, size - 32, size},
      {"magic", [](Entry& e) { e.bytes[e.bytes.size() - kMagicFromEnd + 4] = '2'; }, "pcm entry: not a pcm-v3 file"},
      {"magic padding", [](Entry& e) { e.bytes[e.bytes.size() - kMagicFromEnd + 7] = 1; },
       "pcm entry: not a pcm-v3 file"},
      {"no frames", [](Entry& e) { e.set_from_end<std::uint64_t>(kFramesFromEnd, 0); },
       "pcm entry: 0 frames in the footer, 5000 in the name"},
      {"frames other than the name's", [](Entry&) {}, "pcm entry: 5000 frames in the footer, 5001 in the name",
       5001},
      {"block of 0 frames", [](Entry& e) { e.set_from_end<std::uint32_t>(kBlockFromEnd, 0); },
       "pcm entry: a block of 0 frames"},
      {"block of 3000 frames", [](Entry& e) { e.set_from_end<std::uint32_t>(kBlockFromEnd, 3000); },
       "pcm entry: a block of 3000 frames"},
      {"block above 65535 frames", [](Entry& e) { e.set_from_end<std::uint32_t>(kBlockFromEnd, 65536); },
       "pcm entry: a block of 65536 frames"},
      {"rate 0", [](Entry& e) { e.set_from_end<std::uint32_t>(kRateFromEnd, 0); }, "pcm entry: a rate of 0"},
      {"rate above 655350", [](Entry& e) { e.set_from_end<std::uint32_t>(kRateFromEnd, 655351); },
       "pcm entry: a rate of 655351"},
      {"too many blocks",
       [](Entry& e) {
         e.set_from_end<std::uint32_t>(kBlockFromEnd, 1);
         // The name's frame count is raised to match, so the frame check passes and 1-frame blocks
         // make 2^40 blocks.
         e.set_from_end<std::uint64_t>(kFramesFromEnd, std::uint64_t{1} << 40);
       },
       "pcm entry: 1099511627776 blocks", std::uint64_t{1} << 40},
      {"data length past the index", [](Entry& e) { e.set_from_end<std::uint64_t>(kDataFromEnd, 101); },
       "pcm entry: 156 bytes do not hold 2 blocks ending at 101"},
      {"data length that wraps",
       [](Entry& e) { e.set_from_end<std::uint64_t>(kDataFromEnd, UINT64_MAX - 40); },
       "pcm entry: 156 bytes do not hold 2 blocks ending at 18446744073709551575"},
      {"more blocks than the file holds", [](Entry& e) { e.set_from_end<std::uint64_t>(kFramesFromEnd, 9000); },
       "pcm entry: 156 bytes do not hold 3 blocks ending at 100", 9000},
      {"index unreadable", [](Entry&) {}, "pcm entry index: Input/output error", kFrames, kDataBytes,
       kDataBytes + 1},
      {"index not from 0", [](Entry& e) { e.set_index(0, 1); }, "pcm entry: the block index is inconsistent"},
      {"index not increasing", [](Entry& e) { e.set_index(1, 0); }, "pcm entry: the block index is inconsistent"},
      {"index past the blocks", [](Entry& e) { e.set_index(1, 100); }, "pcm entry: the block index is inconsistent"},
      {"index not ending at D", [](Entry& e) { e.set_index(2, 99); }, "pcm entry: the block index is inconsistent"},
  };
  // Each case starts from a fresh consistent entry, applies its change, then sets its failing
  // range before parsing.
  for (const CorruptCase& c : cases) {
    SCOPED_TRACE(c.what);
    Entry entry = consistent_entry();
    c.corrupt(entry);
    MemoryFile file(entry.bytes);
    file.fail_reads(c.fail_from, c.fail_to);
    auto layout = parse_pcm_entry(file, file.size(), c.expected_frames);
    ASSERT_FALSE(layout);
    EXPECT_EQ(layout.error().text, c.expected);
    // Even a refused file must be parsed without asking for a byte past its end.
    EXPECT_FALSE(file.read_outside());
  }
}

TEST(ParsePcmEntryTest, EveryTruncationOfARealEntryFailsWithoutReadingOutsideIt) {
  test::TempFolder folder;
  auto store = test::make_store(folder.path());
  // A real entry of 4097 frames, two blocks, written through the store. Its bytes are read back
  // from the only entry file in the folder.
  auto source = test::write_entry(store, test::identity_of(1), test::stereo_noise(4097, 1));
  const auto bytes = test::read_bytes(test::entries_in(folder.path()).at(0));
  // Every strict prefix, from the empty file to one byte short, must be refused, and none may lead
  // the parser to read past the prefix's end.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    MemoryFile file({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)});
    auto layout = parse_pcm_entry(file, length, 4097);
    ASSERT_FALSE(layout);
    ASSERT_FALSE(file.read_outside());
  }
  // The commonest damage, a file cut short by its last byte, fails at the
  // size check or earlier.
  MemoryFile shortened({bytes.begin(), bytes.end() - 1});
  auto layout = parse_pcm_entry(shortened, bytes.size() - 1, 4097);
  ASSERT_FALSE(layout);
  // The prefix rules out the "pcm entry footer: " and "pcm entry index: " texts, which report
  // failed reads.
  EXPECT_TRUE(layout.error().text.starts_with("pcm entry: ")) << layout.error().text;
}

TEST(ParsePcmEntryTest, ABlockOf3000FramesFailsEvenInAnOtherwiseConsistentFile) {
  // 3000-frame blocks laid out consistently: 5000 frames in 2 blocks.
  Entry entry = consistent_entry();
  // 5000 frames in blocks of 3000 still make 2 blocks, matching the 3-entry index and the file's
  // size. Only the block-size check is left to refuse it.
  entry.set_from_end<std::uint32_t>(kBlockFromEnd, 3000);
  MemoryFile file(entry.bytes);
  auto layout = parse_pcm_entry(file, file.size(), kFrames);
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error().text, "pcm entry: a block of 3000 frames");
}

}  // namespace
}  // namespace mirelon::core
