/*
 * Keeps each managed state type-erased in one mutex-guarded map, keyed by its type.
 */
#include "shell/api/state_registry.h"

namespace mirelon::shell {

bool StateRegistry::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  std::lock_guard lock(mutex_);
  // try_emplace leaves the first entry in place, so .second is false for a duplicate type.
  return states_.try_emplace(type, std::move(state)).second;
}

std::shared_ptr<void> StateRegistry::get_erased(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(type);
  return it != states_.end() ? it->second : nullptr;
}

}  // namespace mirelon::shell
