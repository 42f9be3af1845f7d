#pragma once
// The least-recently-used rule of the stem cache, apart from the folder it
// works on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <vector>

#include "core/cache/file_ops.h"

namespace mirelon::core {

// Sizes add up without wrapping: a total past 2^64 stays the largest value.
constexpr std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) noexcept {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// Deletes entries, oldest modification time first (equal times in listing
// order), until their total size is at most `capacity_bytes`. `remove`
// answers whether the file was deleted; a refused delete leaves the total as
// it was and the walk goes on to the next entry. Answers the total left.
std::uint64_t prune_oldest_first(std::vector<ListedFile> entries, std::uint64_t capacity_bytes,
                                 const std::function<bool(const std::filesystem::path&)>& remove);

}  // namespace mirelon::core
