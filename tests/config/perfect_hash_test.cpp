// The hash behind the embedded table and the index the build chooses.

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/assets/perfect_hash.h"
#include "config/embed/perfect_hash_builder.h"

namespace mirelon::config {
namespace {

// Checks the SipHash routine against fixed 128-bit vectors for two round counts, and checks that
// path hashes are its 1-3 form keyed by the seed. It also checks that the index the build chooses
// gives each key its own slot and is the same on every run. counting_bytes and from_output_bytes
// turn a vector's message and output into the hash's input and expected result. build_index makes
// the seed and displacements that PathIndex and slot_of read back.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), 0);
  return bytes;
}

Hash128 from_output_bytes(const std::uint8_t (&b)[16]) {
  // Reads eight bytes from at as a little-endian word: b[at] ends up least significant.
  auto le = [&](int at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
  };
  return {le(0), le(8)};
}

// One known answer: round counts c and d, message length, and the 16 output bytes.
struct Vector {
  int c, d;
  std::size_t length;
  std::uint8_t output[16];
};

// Key 00..0f, message 00..(length - 1). The (2, 4) rows are the reference
// implementation's 128-bit vectors; the (1, 3) rows were made with OpenSSL's
// SIPHASH (openssl mac -macopt size:16 -macopt c-rounds:1 -macopt d-rounds:3).
const Vector kVectors[] = {
    {2, 4, 0, {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}},
    {2, 4, 1, {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45}},
    {2, 4, 7, {0xa1, 0xf1, 0xeb, 0xbe, 0xd8, 0xdb, 0xc1, 0x53, 0xc0, 0xb8, 0x4a, 0xa6, 0x1f, 0xf0, 0x82, 0x39}},
    {2, 4, 8, {0x3b, 0x62, 0xa9, 0xba, 0x62, 0x58, 0xf5, 0x61, 0x0f, 0x83, 0xe2, 0x64, 0xf3, 0x14, 0x97, 0xb4}},
    {2, 4, 15, {0x54, 0x93, 0xe9, 0x99, 0x33, 0xb0, 0xa8, 0x11, 0x7e, 0x08, 0xec, 0x0f, 0x97, 0xcf, 0xc3, 0xd9}},
    {2, 4, 16, {0x6e, 0xe2, 0xa4, 0xca, 0x67, 0xb0, 0x54, 0xbb, 0xfd, 0x33, 0x15, 0xbf, 0x85, 0x23, 0x05, 0x77}},
    {2, 4, 63, {0x51, 0x50, 0xd1, 0x77, 0x2f, 0x50, 0x83, 0x4a, 0x50, 0x3e, 0x06, 0x9a, 0x97, 0x3f, 0xbd, 0x7c}},
    {1, 3, 0, {0xe7, 0x7e, 0xbc, 0xb2, 0x27, 0x88, 0xa5, 0xbe, 0xfd, 0x62, 0xdb, 0x6a, 0xdd, 0x30, 0x30, 0x01}},
    {1, 3, 7, {0x10, 0x84, 0xb9, 0x23, 0xf2, 0xaa, 0xe0, 0xc3, 0xa6, 0x2f, 0x2e, 0xc8, 0x08, 0x48, 0xab, 0x77}},
    {1, 3, 8, {0xaa, 0x12, 0xfe, 0xe1, 0xd5, 0xe3, 0xda, 0xb4, 0x72, 0x4f, 0x16, 0xab, 0x35, 0xf9, 0xc7, 0x99}},
    {1, 3, 15, {0xc1, 0x7e, 0x55, 0x05, 0xb2, 0xbd, 0x52, 0x6c, 0x29, 0x21, 0xcd, 0xec, 0x1e, 0x7e, 0x01, 0x09}},
    {1, 3, 16, {0xd0, 0xa8, 0xd9, 0x57, 0x15, 0x51, 0x8e, 0xeb, 0xb5, 0x13, 0xb0, 0xf8, 0x3d, 0x9e, 0x17, 0x93}},
    {1, 3, 63, {0x4c, 0x58, 0x00, 0xe3, 0x4e, 0xfe, 0x42, 0x6f, 0x07, 0x9f, 0x6b, 0x0a, 0xa7, 0x52, 0x60, 0xad}},
};

TEST(SipHash, MatchesKnownVectorsForBothRoundCounts) {
  // The 16 key bytes 00..0f, read as two little-endian words.
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(testing::Message() << "SipHash-" << v.c << "-" << v.d << ", " << v.length << " bytes");
    EXPECT_EQ(siphash128(v.c, v.d, k0, k1, counting_bytes(v.length)), from_output_bytes(v.output));
  }
}

TEST(SipHash, PathHashIsSipHash13WithTheSeedAsSecondKey) {
  const std::string path = "/index.html";
  const std::vector<std::uint8_t> bytes(path.begin(), path.end());
  const Hash128 h = siphash128(1, 3, 0, 77, bytes);
  const PathHash p = hash_path(77, path);
  // g takes the top half of the low word, f1 its bottom half, and f2 the bottom half of the high
  // word; the high word's top half goes unused.
  EXPECT_EQ(p.g, static_cast<std::uint32_t>(h.low >> 32));
  EXPECT_EQ(p.f1, static_cast<std::uint32_t>(h.low));
  EXPECT_EQ(p.f2, static_cast<std::uint32_t>(h.high));
}

std::vector<std::string> make_keys(std::size_t n) {
  std::vector<std::string> keys;
  // Multiples of 7919 keep every key distinct.
  for (std::size_t i = 0; i < n; ++i) keys.push_back("/build/q-" + std::to_string(i * 7919) + ".js");
  return keys;
}

TEST(PerfectHashIndex, EveryKeyHasASlotOfItsOwnAndOtherKeysAreAbsent) {
  // A fixed seed makes the absent keys the same on every run.
  std::mt19937_64 random(14);
  for (std::size_t n : {0, 1, 2, 5, 6, 45, 894, 5000}) {
    SCOPED_TRACE(testing::Message() << n << " keys");
    const std::vector<std::string> keys = make_keys(n);
    const std::vector<std::string_view> views(keys.begin(), keys.end());
    const embed::BuiltIndex built = embed::build_index(views);
    // One displacement per bucket, as bucket_count gives for n keys.
    ASSERT_EQ(built.displacements.size(), bucket_count(n));
    const PathIndex index{built.seed, built.displacements, n};

    std::vector<std::string_view> slots(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::optional<std::size_t> slot = slot_of(index, keys[i]);
      ASSERT_TRUE(slot.has_value());
      ASSERT_EQ(*slot, built.slot_of_key[i]);
      // No two keys may share a slot; with n keys in n slots this makes the mapping one to one.
      ASSERT_TRUE(slots[*slot].empty()) << keys[i] << " shares slot " << *slot;
      slots[*slot] = keys[i];
    }
    const std::set<std::string> key_set(keys.begin(), keys.end());
    for (int i = 0; i < 10000; ++i) {
      const std::string other = "/other/" + std::to_string(random());
      const std::optional<std::size_t> slot = slot_of(index, other);
      // With no keys there is no slot. Otherwise an absent key still lands on some slot, so a
      // lookup must compare the key stored there.
      if (n == 0) {
        ASSERT_FALSE(slot.has_value());
      } else {
        ASSERT_TRUE(slot.has_value());
        ASSERT_NE(slots[*slot], other);
      }
    }
  }
}

TEST(PerfectHashIndex, TheSameKeysGiveTheSameIndex) {
  const std::vector<std::string> keys = make_keys(45);
  const std::vector<std::string_view> views(keys.begin(), keys.end());
  const embed::BuiltIndex a = embed::build_index(views);
  const embed::BuiltIndex b = embed::build_index(views);
  // Building is deterministic: the same keys give the same seed and slots.
  EXPECT_EQ(a.seed, b.seed);
  EXPECT_EQ(a.slot_of_key, b.slot_of_key);
}

}  // namespace
}  // namespace mirelon::config
