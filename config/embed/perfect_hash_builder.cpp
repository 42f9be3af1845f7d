/*
 * Searches seed by seed for a perfect-hash index over a fixed key list. try_seed hashes every key
 * once and groups keys into buckets by the hash's g part. It then places the buckets largest
 * first, scanning displacement pairs until all of a bucket's keys land in distinct free slots
 * among n slots, one per key. build_index calls try_seed with successive seeds until one places
 * every bucket.
 */
#include "config/embed/perfect_hash_builder.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace mirelon::config::embed {
namespace {

// Returns nullopt as soon as one bucket finds no pair. On success, slot_of_key[i] is a slot of its
// own for each key i, and every bucket with no keys keeps the pair (0, 0).
std::optional<BuiltIndex> try_seed(const std::vector<std::string_view>& keys, std::uint64_t seed) {
  const std::size_t n = keys.size();
  const std::size_t buckets = bucket_count(n);
  std::vector<PathHash> hashes;
  hashes.reserve(n);
  for (std::string_view key : keys) hashes.push_back(hash_path(seed, key));

  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) members[hashes[i].g % buckets].push_back(i);
  std::vector<std::size_t> order(buckets);
  std::iota(order.begin(), order.end(), 0);
  // Largest buckets first; among equals the lower index, so the result
  // depends on the keys alone.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return members[a].size() > members[b].size();
  });

  BuiltIndex index{seed, std::vector<Displacement>(buckets, Displacement{0, 0}),
                   std::vector<std::size_t>(n)};
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> slots;
  for (std::size_t bucket : order) {
    const std::vector<std::size_t>& keys_here = members[bucket];
    if (keys_here.empty()) break;  // the rest are empty too
    bool placed = false;
    // Pairs are tried d1-major, as (0,0), (0,1), …, (0,n-1), (1,0), …, so each bucket tries at
    // most n*n pairs before the seed is given up.
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        slots.clear();
        const Displacement d{d1, d2};
        bool fits = true;
        for (std::size_t key : keys_here) {
          const std::size_t slot = slot_for(d, hashes[key], n);
          // A slot must be free of earlier buckets and also not already claimed by an earlier key
          // of this same bucket.
          if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            fits = false;
            break;
          }
          slots.push_back(slot);
        }
        if (!fits) continue;
        // The slots are committed only once every key of the bucket fits, so a rejected pair
        // leaves taken unchanged.
        index.displacements[bucket] = d;
        for (std::size_t k = 0; k < keys_here.size(); ++k) {
          taken[slots[k]] = true;
          index.slot_of_key[keys_here[k]] = slots[k];
        }
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return index;
}

}  // namespace

BuiltIndex build_index(const std::vector<std::string_view>& keys, std::uint64_t first_seed) {
  // With no keys, try_seed is never called: the result keeps the given seed and has no
  // displacements or slots.
  if (keys.empty()) return BuiltIndex{first_seed, {}, {}};
  // This loop has no bound and returns only when a seed works. Equal keys hash alike under every
  // seed, which is why the keys must be distinct.
  for (std::uint64_t seed = first_seed;; ++seed) {
    if (std::optional<BuiltIndex> index = try_seed(keys, seed)) return std::move(*index);
  }
}

}  // namespace mirelon::config::embed
