/*
 * Counts readers per entry path under one mutex; Locked holds that mutex for its life, so its
 * methods use readers_ directly, while release and readers take it themselves.
 */
#include "core/store/pcm_path_registry.h"

namespace mirelon::core {

std::uint64_t PcmPathRegistry::Locked::readers(const std::filesystem::path& path) const {
  const auto found = registry_.readers_.find(path.native());
  return found == registry_.readers_.end() ? 0 : found->second;
}

void PcmPathRegistry::Locked::add_reader(const std::filesystem::path& path) { ++registry_.readers_[path.native()]; }

void PcmPathRegistry::release(const std::filesystem::path& path) noexcept {
  const std::lock_guard lock(mutex_);
  const auto found = readers_.find(path.native());
  if (found == readers_.end()) return;
  // A count reaching 0 is erased, so the map holds only paths still open.
  if (--found->second == 0) readers_.erase(found);
}

std::uint64_t PcmPathRegistry::readers(const std::filesystem::path& path) {
  return Locked(*this).readers(path);
}

}  // namespace mirelon::core
