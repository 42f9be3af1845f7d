/*
 * Deletes cache files oldest first until their summed size fits a capacity, deleting through a
 * callback, so the rule itself never touches a folder.
 */
#include "core/cache/prune.h"

#include <algorithm>

namespace mirelon::core {

std::uint64_t prune_oldest_first(std::vector<ListedFile> entries, std::uint64_t capacity_bytes,
                                 const std::function<bool(const std::filesystem::path&)>& remove) {
  std::uint64_t total = 0;
  for (const ListedFile& entry : entries) total = add_saturating(total, entry.size_bytes);
  if (total <= capacity_bytes) return total;

  // stable_sort keeps equal times in listing order; entries is taken by value, so only this
  // function's vector is reordered.
  std::stable_sort(entries.begin(), entries.end(), [](const ListedFile& a, const ListedFile& b) {
    return a.modified < b.modified;
  });
  for (const ListedFile& entry : entries) {
    if (total <= capacity_bytes) break;
    if (remove(entry.path)) total -= std::min(total, entry.size_bytes);
  }
  return total;
}

}  // namespace mirelon::core
