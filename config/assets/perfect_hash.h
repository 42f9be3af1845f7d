#pragma once
// The hash that finds an embedded file by its path: SipHash-1-3 in its
// 128-bit form over the path's bytes, keys k0 = 0 and k1 = the table's seed,
// split into a bucket hash g and two slot hashes f1 and f2. One bucket of
// keys shares a displacement pair (d1, d2), which the build chose so that
// every key of the table lands in a slot of its own:
//   slot = (d2 + f1 * d1 + f2) mod 2^32 mod entries.
// The build tool and the program share this file, so the slots that the
// build checks are the slots that the program finds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace mirelon::config {

struct Hash128 {
  std::uint64_t low;   // the first eight bytes of the output
  std::uint64_t high;  // the last eight

  friend bool operator==(const Hash128&, const Hash128&) = default;
};

// SipHash with `c` compression and `d` finalisation rounds, 128-bit output.
// Any thread; pure.
Hash128 siphash128(int c, int d, std::uint64_t k0, std::uint64_t k1,
                   std::span<const std::uint8_t> bytes) noexcept;

struct PathHash {
  std::uint32_t g;   // picks the bucket
  std::uint32_t f1;
  std::uint32_t f2;
};

// Any thread; pure. SipHash-1-3 of the path with k0 = 0, k1 = seed.
PathHash hash_path(std::uint64_t seed, std::string_view path) noexcept;

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// Any thread; pure. Entries per bucket: the number of buckets of a table
// is the number of its entries divided by this, rounded up.
inline constexpr std::size_t kKeysPerBucket = 5;

constexpr std::size_t bucket_count(std::size_t entries) noexcept {
  return (entries + kKeysPerBucket - 1) / kKeysPerBucket;
}

// A perfect-hash index: the seed and one displacement pair per bucket over
// `entries` slots.
struct PathIndex {
  std::uint64_t seed = 0;
  std::span<const Displacement> displacements;
  std::size_t entries = 0;
};

// Any thread; pure. The slot of a key with hash `hash` in a bucket
// displaced by `d`, in a table of `entries` slots (not 0).
std::size_t slot_for(const Displacement& d, const PathHash& hash, std::size_t entries) noexcept;

// Any thread; pure. The slot where `path` would be, or none when the table
// has no entries (and so no buckets). The caller compares the slot's path.
std::optional<std::size_t> slot_of(const PathIndex& index, std::string_view path) noexcept;

// The same from a hash already made with the index's seed.
std::optional<std::size_t> slot_of(const PathIndex& index, const PathHash& hash) noexcept;

}  // namespace mirelon::config
