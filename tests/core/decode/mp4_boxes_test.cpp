/*
 * Hand-built MP4 bytes test three readers. next_mp4_box reads one box header from a ByteCursor.
 * mp4_priming takes the edit-list media time of the deciding trak and converts it to a sample
 * rate. mp4_sample_table_length totals a trak's stts runs. put_be, join and box compose the bytes,
 * trak and moov nest them into small structures, and every expected number follows from the bytes
 * these helpers write.
 */
#include "core/decode/mp4_boxes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace mirelon::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low `bytes` bytes of value, most significant first: put_be(out, 0x0102, 4) appends
// 00 00 01 02, and anything above those bytes is dropped.
void put_be(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes box(std::string_view type, const Bytes& body) {
  Bytes out;
  // The size field counts the 8-byte header too, so box("free", {}) is exactly 00 00 00 08
  // followed by the four type letters.
  put_be(out, 8 + body.size(), 4);
  out.insert(out.end(), type.begin(), type.end());
  return join({out, body});
}

struct Edit {
  std::int64_t media_time;
};

// The first word holds the version in its top byte with zero flags; count defaults to the entries
// written but may claim more. Each entry is a segment duration of 1000, the media time and a media
// rate of 1.0 in 16.16 fixed point; version 1 widens the first two to 8 bytes, and a media time of
// -1 comes out as all ones in that width.
Bytes elst(const std::vector<Edit>& edits, int version = 0, std::optional<std::uint32_t> count = {}) {
  Bytes body;
  put_be(body, static_cast<std::uint64_t>(version) << 24, 4);
  put_be(body, count.value_or(static_cast<std::uint32_t>(edits.size())), 4);
  const int width = version == 1 ? 8 : 4;
  for (const Edit& edit : edits) {
    put_be(body, 1000, width);
    put_be(body, static_cast<std::uint64_t>(edit.media_time), width);
    put_be(body, 0x00010000, 4);
  }
  return box("elst", body);
}

using SampleRuns = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // (count, delta)

// A trak with a track header, an optional edit list, a media header with
// `timescale` (none for 0) and a sample table with `stts`.
Bytes trak(std::uint32_t id, const std::optional<Bytes>& edit_list = std::nullopt,
           std::uint32_t timescale = 44100, const SampleRuns& stts = {}) {
  Bytes tkhd;
  put_be(tkhd, 0, 4);  // version 0, flags
  put_be(tkhd, 0, 8);  // creation, modification
  put_be(tkhd, id, 4);
  Bytes mdia_body;
  if (timescale != 0) {
    Bytes mdhd;
    // mdhd version 0 body: version and flags, creation and modification times, the timescale, then
    // a zero duration.
    put_be(mdhd, 0, 4);
    put_be(mdhd, 0, 8);
    put_be(mdhd, timescale, 4);
    put_be(mdhd, 0, 4);
    mdia_body = box("mdhd", mdhd);
  }
  Bytes stts_body;
  // stts body: version and flags, the run count, then each run as count and delta.
  put_be(stts_body, 0, 4);
  put_be(stts_body, stts.size(), 4);
  for (auto [count, delta] : stts) {
    put_be(stts_body, count, 4);
    put_be(stts_body, delta, 4);
  }
  mdia_body = join({mdia_body, box("minf", box("stbl", box("stts", stts_body)))});
  Bytes body = box("tkhd", tkhd);
  if (edit_list) body = join({body, box("edts", *edit_list)});
  return box("trak", join({body, box("mdia", mdia_body)}));
}

Bytes moov(std::initializer_list<Bytes> traks) {
  // The traks follow an mvhd whose 100-byte body is all zeros, so a trak is never moov's first
  // child.
  Bytes body = box("mvhd", Bytes(100, 0));
  for (const Bytes& t : traks) body = join({body, t});
  return box("moov", body);
}

// ---- next_mp4_box -------------------------------------------------------

struct BoxCase {
  const char* name;
  Bytes bytes;
  std::optional<std::string> type;  // none: no box
  std::size_t body_size = 0;
  std::size_t cursor_after = 0;
};

class NextMp4Box : public testing::TestWithParam<BoxCase> {};

TEST_P(NextMp4Box, ReadsOneHeader) {
  const BoxCase& c = GetParam();
  ByteCursor cursor{c.bytes};
  const auto box = next_mp4_box(cursor);
  if (!c.type) {
    EXPECT_FALSE(box.has_value());
    // A read that finds no box leaves the cursor where it was.
    EXPECT_EQ(cursor.offset, 0u);
    return;
  }
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->type, *c.type);
  EXPECT_EQ(box->body.size(), c.body_size);
  EXPECT_EQ(cursor.offset, c.cursor_after);
}

// Traced: size 0 takes the body to the end (3 bytes, cursor 11); size 1 reads a 64-bit size of 18,
// so the body is the 2 bytes after the 16-byte header and the trailing 9 stays unread; a 64-bit
// size of 15 is smaller than that header, and a size of 20 over 12 bytes runs past the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextMp4Box,
    testing::Values(
        BoxCase{"fewer_than_8_bytes", {0, 0, 0, 8, 'f', 'r', 'e'}, std::nullopt},
        BoxCase{"empty_box", {0, 0, 0, 8, 'f', 'r', 'e', 'e'}, "free", 0, 8},
        BoxCase{"size_0_runs_to_the_end", {0, 0, 0, 0, 'm', 'd', 'a', 't', 1, 2, 3}, "mdat", 3, 11},
        BoxCase{"size_1_reads_64_bits",
                {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 18, 7, 7, 9}, "mdat", 2, 18},
        BoxCase{"size_1_below_16", {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 15},
                std::nullopt},
        BoxCase{"size_1_header_cut_short", {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0}, std::nullopt},
        BoxCase{"size_below_8", {0, 0, 0, 7, 'f', 'r', 'e', 'e', 0}, std::nullopt},
        BoxCase{"box_past_the_end", {0, 0, 0, 20, 'f', 'r', 'e', 'e', 0, 0, 0, 0}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(NextMp4Box, WalksConsecutiveBoxesToTheEnd) {
  const Bytes bytes = join({box("ftyp", {1, 2}), box("free", {}), Bytes{0, 0}});
  ByteCursor cursor{bytes};
  EXPECT_EQ(next_mp4_box(cursor)->type, "ftyp");
  EXPECT_EQ(next_mp4_box(cursor)->type, "free");
  EXPECT_FALSE(next_mp4_box(cursor).has_value());  // 2 stray bytes
  // ftyp is 10 bytes and free 8, so the cursor stays at 18 after the short read.
  EXPECT_EQ(cursor.offset, 18u);
}

// ---- priming -------------------------------------------------------------

struct PrimingCase {
  const char* name;
  Bytes file;
  // None: the caller names no track, and the first trak that decides is used.
  std::optional<std::uint32_t> decoded_track;
  std::uint32_t rate;
  std::uint64_t frames;
};

class Mp4Priming : public testing::TestWithParam<PrimingCase> {};

TEST_P(Mp4Priming, IsTheMediaTimeOfTheDecidingTrak) {
  const PrimingCase& c = GetParam();
  EXPECT_EQ(mp4_priming(c.file, c.decoded_track).frames_at(c.rate), c.frames);
}

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Traced: 2048 ticks at timescale 88200 are 2048 × 44100 / 88200 = 1024 frames; 1 tick at 48000 is
// about 0.92 frames, rounded to 1; the fallback trak's 96000 ticks at 96000 are one second, so
// 44100 frames; an empty edit (-1) gives way to the next entry or trak; and (2^63 − 1) × 768000
// would overflow, so the result saturates.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4Priming,
    testing::Values(
        PrimingCase{"no_moov", box("mdat", Bytes(16, 0)), std::nullopt, 44100, 0},
        PrimingCase{"empty_edit_then_2112", moov({trak(1, elst({{-1}, {2112}}))}), 1, 44100, 2112},
        PrimingCase{"no_edit_list", moov({trak(1)}), 1, 44100, 0},
        PrimingCase{"only_empty_edits", moov({trak(1, elst({{-1}, {-1}}))}), 1, 44100, 0},
        PrimingCase{"only_empty_edits_then_next_trak",
                    moov({trak(1, elst({{-1}})), trak(2, elst({{1024}}))}), 1, 44100, 1024},
        PrimingCase{"decoded_trak_decides_over_an_earlier_one",
                    moov({trak(1, elst({{2112}})), trak(2, elst({{1024}}))}), 2, 44100, 1024},
        PrimingCase{"decoded_trak_without_edits_falls_back_to_the_walk",
                    moov({trak(1, elst({{2112}})), trak(2)}), 2, 44100, 2112},
        PrimingCase{"without_a_track_id_the_first_deciding_trak",
                    moov({trak(1, elst({{-1}})), trak(2, elst({{960}}))}), std::nullopt, 44100,
                    960},
        PrimingCase{"version_1_entries", moov({trak(1, elst({{-1}, {4096}}, 1))}), 1, 44100, 4096},
        PrimingCase{"count_beyond_the_box_reads_whole_entries_only",
                    moov({trak(1, elst({{-1}, {700}}, 0, 9))}), 1, 44100, 700},
        PrimingCase{"body_shorter_than_8_has_no_entries", moov({trak(1, box("elst", {0, 0, 0, 0}))}),
                    1, 44100, 0},
        PrimingCase{"only_the_first_moov", join({moov({trak(1)}), moov({trak(1, elst({{2112}}))})}),
                    1, 44100, 0},
        PrimingCase{"timescale_converted_to_the_rate",
                    moov({trak(1, elst({{2048}}), 88200)}), 1, 44100, 1024},
        PrimingCase{"rounded_to_nearest", moov({trak(1, elst({{1}}), 48000)}), 1, 44100, 1},
        PrimingCase{"fallback_trak_in_its_own_timescale",
                    moov({trak(1, elst({{-1}}), 44100), trak(2, elst({{96000}}), 96000)}), 1,
                    44100, 44100},
        PrimingCase{"without_a_timescale_ticks_are_frames", moov({trak(1, elst({{1234}}), 0)}), 1,
                    48000, 1234},
        PrimingCase{"saturates", moov({trak(1, elst({{0x7FFFFFFFFFFFFFFF}}, 1), 1)}), 1, 768000,
                    kMaxU64}),
    [](const auto& info) { return info.param.name; });

// ---- sample-table length ---------------------------------------------------

TEST(Mp4SampleTableLength, SumsTheDecodedTraksSampleDurations) {
  const Bytes file = moov({trak(1, std::nullopt, 44100, {{44, 1024}, {1, 68}}),
                           trak(2, std::nullopt, 88200, {{10, 2048}})});
  ASSERT_TRUE(mp4_sample_table_length(file, 1).has_value());
  // Trak 1 has 44 × 1024 + 68 = 45124 ticks at 44100, so 45124 frames; trak 2's 10 × 2048 = 20480
  // ticks at 88200 halve to 10240.
  EXPECT_EQ(mp4_sample_table_length(file, 1)->frames_at(44100), 45124u);
  EXPECT_EQ(mp4_sample_table_length(file, 2)->frames_at(44100), 10240u);
}

TEST(Mp4SampleTableLength, IsUnknownWhenTheTrakStatesNone) {
  EXPECT_FALSE(mp4_sample_table_length(moov({trak(1, std::nullopt, 44100, {})}), 1));  // fragmented
  // A sample table without a timescale gives no length, unlike priming, where ticks are then taken
  // as frames.
  EXPECT_FALSE(mp4_sample_table_length(moov({trak(1, std::nullopt, 0, {{4, 1024}})}), 1));
  // No trak with id 2, and a file with no moov, both give no length.
  EXPECT_FALSE(mp4_sample_table_length(moov({trak(1, std::nullopt, 44100, {{4, 1024}})}), 2));
  EXPECT_FALSE(mp4_sample_table_length(box("mdat", {}), 1));
}

TEST(Mp4SampleTableLength, SaturatesInsteadOfWrapping) {
  // Each run is 0xFFFFFFFF × 0xFFFFFFFF, just under 2^64, so three of them overflow a 64-bit sum
  // before any rate conversion.
  const Bytes file = moov({trak(1, std::nullopt, 1, {{0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF},
                                                      {0xFFFFFFFF, 0xFFFFFFFF}})});
  EXPECT_EQ(mp4_sample_table_length(file, 1)->frames_at(48000), kMaxU64);
}

}  // namespace
}  // namespace mirelon::core
