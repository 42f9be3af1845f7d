/*
 * Checks the format helpers of a pcm entry against expectations built in the test itself. The
 * entry name is recomputed from its definition with OpenSSL's SHA-256 over chosen byte ranges. The
 * float-to-16-bit sample mapping is probed at its boundaries and round-tripped over every stored
 * value. The trailer is compared byte by byte. None of these tests touches a file: each calls a
 * helper from the format header directly.
 */
#include "core/store/pcm_entry_format.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace mirelon::core {
namespace {

std::vector<std::uint8_t> numbered_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // Bytes i and i + 256 differ by 7 * 256 + 1, which is 1 modulo 256. So the pattern does not
  // repeat every 256 bytes, and a range shifted by a multiple of 256 hashes differently.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xff);
  return bytes;
}

// The identity written out from its definition, over the byte ranges given.
std::string identity_over(std::string_view key, const std::vector<std::uint8_t>& source,
                          const std::vector<std::pair<std::size_t, std::size_t>>& ranges, std::uint32_t rate) {
  // The message is the 7 bytes of the tag with its NUL, then the key and a NUL, then the source
  // length as 8 little-endian bytes. The hashed ranges follow in order, then the rate as 4
  // little-endian bytes. The name is the first 16 bytes of the SHA-256 in lower-case hex, so 32
  // characters.
  std::string message("pcm-v3\0", 7);
  message += key;
  message += '\0';
  for (int i = 0; i < 8; ++i) message += static_cast<char>(std::uint64_t{source.size()} >> (8 * i));
  for (const auto& [from, to] : ranges) message.append(source.begin() + from, source.begin() + to);
  for (int i = 0; i < 4; ++i) message += static_cast<char>(rate >> (8 * i));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest, &length, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (int i = 0; i < 16; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

struct HashedRanges {
  std::size_t length;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
};

TEST(PcmEntryNameTest, HashesTheHeadAndTheTailOfTheSourceByItsLength) {
  // The head is the first 65536 bytes and the tail the last 65536, but the tail never starts
  // before the head's end. For 131073 bytes the tail starts at 131073 - 65536 = 65537. For 100000
  // it would start at 34464, so it starts at 65536 and each byte is hashed once. For 200000 it
  // starts at 134464.
  const HashedRanges cases[] = {
      {0, {}},
      {1, {{0, 1}}},
      {65536, {{0, 65536}}},
      {65537, {{0, 65536}, {65536, 65537}}},
      {100000, {{0, 65536}, {65536, 100000}}},  // each byte once
      {131072, {{0, 65536}, {65536, 131072}}},
      {131073, {{0, 65536}, {65537, 131073}}},
      {200000, {{0, 65536}, {134464, 200000}}},
  };
  for (const HashedRanges& c : cases) {
    SCOPED_TRACE(c.length);
    const auto source = numbered_bytes(c.length);
    const auto name = pcm_entry_name("https://cdn.example/a.m4a", source, 48000);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, identity_over("https://cdn.example/a.m4a", source, c.ranges, 48000));
    EXPECT_EQ(name->size(), 32u);
  }
}

TEST(PcmEntryNameTest, ChangesWithWhatItHashesAndOnlyWithThat) {
  const auto source = numbered_bytes(200000);
  const std::string base = *pcm_entry_name("k", source, 48000);
  struct Change {
    const char* what;
    std::size_t offset;  // the byte flipped
    bool renames;
  };
  // For 200000 bytes the hashed bytes are [0, 65536) and [134464, 200000). Offsets 100000 and
  // 134463 lie in the unhashed middle, so flipping them keeps the name.
  const Change changes[] = {
      {"first byte", 0, true},
      {"last head byte", 65535, true},
      {"middle, hashed by nobody", 100000, false},
      {"just before the tail", 134463, false},
      {"first tail byte", 134464, true},
      {"last byte", 199999, true},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    auto edited = source;
    edited[change.offset] ^= 0x01;
    EXPECT_EQ(*pcm_entry_name("k", edited, 48000) != base, change.renames);
  }
  // The key, the rate and the length are hashed too. Cutting one byte also moves the tail back by
  // one.
  EXPECT_NE(*pcm_entry_name("k2", source, 48000), base);
  EXPECT_NE(*pcm_entry_name("k", source, 44100), base);
  EXPECT_NE(*pcm_entry_name("k", std::span(source).first(199999), 48000), base);
}

TEST(PcmEntryFormatTest, NamesTheEntryAndItsSidecar) {
  EXPECT_EQ(pcm_entry_file_name("0123456789abcdef0123456789abcdef", 4097),
            "0123456789abcdef0123456789abcdef.4097.pcm");
  EXPECT_EQ(pcm_peaks_path("/s/0123456789abcdef0123456789abcdef.4097.pcm"),
            std::filesystem::path("/s/0123456789abcdef0123456789abcdef.4097.peaks"));
}

TEST(PcmEntryFormatTest, SamplesRoundTripThroughSixteenBits) {
  struct Case {
    float in;
    std::int16_t stored;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Values are scaled by 32767, rounded half away from zero and clamped to ±32767, so -32768 is
  // never produced. Infinities clamp to the limits and NaN stores as 0.
  const Case cases[] = {
      {1.0f, 32767},   {-1.0f, -32767}, {0.5f, 16384},  // 16383.5, half away from zero
      {-0.5f, -16384}, {0.0f, 0},       {-0.0f, 0},     {2.0f, 32767},
      {-3.0f, -32767}, {inf, 32767},    {-inf, -32767}, {std::nanf(""), 0},
      {1.0f / 65534.0f, 1},  // 0.5 rounds away from zero
      {0.4999f / 32767.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(pcm_sample_from_float(c.in), c.stored);
  }
  EXPECT_EQ(pcm_sample_to_float(32767), 1.0f);
  EXPECT_EQ(pcm_sample_to_float(-32767), -1.0f);
  EXPECT_EQ(pcm_sample_to_float(-32768), -32768.0f / 32767.0f);  // never written, still read
  // Every value a writer can store maps back to itself through float, so reading a stored sample
  // and writing it again changes nothing.
  for (int s = -32767; s <= 32767; ++s) {
    ASSERT_EQ(pcm_sample_from_float(pcm_sample_to_float(static_cast<std::int16_t>(s))), s);
  }
}

TEST(PcmEntryFormatTest, TheTrailerIsTheIndexThenTheFooter) {
  const std::uint64_t index[] = {0, 10, 25};
  const auto trailer = pcm_entry_trailer(index, 5000, 44100);
  // Each index entry is 8 little-endian bytes. Then comes the 32-byte footer: the magic padded to
  // 8 bytes, the block size and the rate as 4 bytes each, the frame count, and D, the index's last
  // entry.
  const std::vector<std::uint8_t> expected = {
      0,   0,   0,   0, 0, 0, 0, 0,  // 0
      10,  0,   0,   0, 0, 0, 0, 0,  // 10
      25,  0,   0,   0, 0, 0, 0, 0,  // 25 = D
      'Q', 'P', 'C', 'M', '3', 0, 0, 0,
      0x00, 0x10, 0, 0,                      // 4096 block frames
      0x44, 0xac, 0, 0,                      // 44100 Hz
      0x88, 0x13, 0, 0, 0, 0, 0, 0,          // 5000 frames
      25,  0,   0,   0, 0, 0, 0, 0,          // D
  };
  EXPECT_EQ(trailer, expected);
  // With no index entries the trailer is only the footer, and D is 0.
  const auto empty = pcm_entry_trailer({}, 0, 48000);
  EXPECT_EQ(empty.size(), 32u);
  EXPECT_EQ(empty[24], 0);  // D of an empty index
}

}  // namespace
}  // namespace mirelon::core
