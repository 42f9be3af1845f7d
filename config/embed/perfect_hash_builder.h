#pragma once
// Choosing a perfect-hash index for a fixed set of distinct keys: a seed and
// one displacement pair per bucket, so that every key lands in a slot of its
// own (config/assets/perfect_hash.h has the lookup).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets/perfect_hash.h"

namespace mirelon::config::embed {

struct BuiltIndex {
  std::uint64_t seed = 0;
  std::vector<Displacement> displacements;  // one per bucket
  std::vector<std::size_t> slot_of_key;     // the slot of keys[i]
};

// Any thread. Tries the seeds from `first_seed` on: buckets are placed
// largest first, each with the first pair (d1, d2), d1 and d2 below the
// number of keys in that order, that puts all its keys in free slots; a
// bucket that no pair can place starts over with the next seed. The same
// keys give the same index. The keys must be distinct.
BuiltIndex build_index(const std::vector<std::string_view>& keys, std::uint64_t first_seed = 0);

}  // namespace mirelon::config::embed
