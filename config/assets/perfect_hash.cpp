/*
 * Computes SipHash with 128-bit output and turns it into the bucket and slot hashes of the
 * perfect-hash index: hash_path feeds a path's bytes to siphash128, and slot_of picks the bucket's
 * displacement and hands it to slot_for.
 */
#include "config/assets/perfect_hash.h"

#include <bit>
#include <cstring>

namespace mirelon::config {
namespace {

// The four 64-bit state words; round is one SipRound, and compress XORs a message word into v3,
// runs `c` rounds, then XORs the word into v0.
struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void rounds(int n) noexcept {
    for (int i = 0; i < n; ++i) round();
  }

  void compress(std::uint64_t m, int c) noexcept {
    v3 ^= m;
    rounds(c);
    v0 ^= m;
  }
};

// Builds the word from byte 7 down so that p[0] lands lowest, which reads little-endian on any
// host and at any alignment.
std::uint64_t load_le64(const std::uint8_t* p) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

Hash128 siphash128(int c, int d, std::uint64_t k0, std::uint64_t k1,
                   std::span<const std::uint8_t> bytes) noexcept {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;  // the 128-bit form

  // Only whole 8-byte blocks go here; for a 13-byte path full is 8, one block is compressed, and
  // the last five bytes go into the final block with 13 in its top byte.
  const std::size_t full = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) s.compress(load_le64(bytes.data() + i), c);

  // The last block: the remaining bytes, the length's low byte on top.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t i = full; i < bytes.size(); ++i)
    last |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i - full));
  s.compress(last, c);

  // Finalisation XORs 0xee into v2 before the low half and 0xdd into v1 before the high half, each
  // followed by `d` rounds.
  s.v2 ^= 0xee;
  s.rounds(d);
  const std::uint64_t low = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  s.rounds(d);
  const std::uint64_t high = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return {low, high};
}

PathHash hash_path(std::uint64_t seed, std::string_view path) noexcept {
  const auto* data = reinterpret_cast<const std::uint8_t*>(path.data());
  const Hash128 h = siphash128(1, 3, 0, seed, {data, path.size()});
  // g is the upper and f1 the lower 32 bits of low, f2 the lower 32 bits of high; the upper half
  // of high goes unused.
  return {static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
          static_cast<std::uint32_t>(h.high)};
}

std::size_t slot_for(const Displacement& d, const PathHash& hash, std::size_t entries) noexcept {
  // Unsigned 32-bit arithmetic wraps: the formula is taken modulo 2^32.
  const std::uint32_t mixed = d.d2 + hash.f1 * d.d1 + hash.f2;
  // With d1 = 2, d2 = 1, f1 = 3, f2 = 4 and 5 entries: 1 + 3 * 2 + 4 = 11, and 11 mod 5 gives slot
  // 1.
  return mixed % entries;
}

std::optional<std::size_t> slot_of(const PathIndex& index, const PathHash& hash) noexcept {
  // Both checks keep the two modulo operations below from dividing by zero.
  if (index.entries == 0 || index.displacements.empty()) return std::nullopt;
  return slot_for(index.displacements[hash.g % index.displacements.size()], hash, index.entries);
}

std::optional<std::size_t> slot_of(const PathIndex& index, std::string_view path) noexcept {
  // Skips hashing the path when the table is empty.
  if (index.entries == 0) return std::nullopt;
  return slot_of(index, hash_path(index.seed, path));
}

}  // namespace mirelon::config
