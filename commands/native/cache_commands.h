#pragma once
// The stem cache: native_cache_stats, native_cache_clear, native_cache_evict,
// native_cache_has. Each is called on a run-time task and never blocks; its
// blocking work touches the cache's files. An engine without a cache (no
// per-user data folder) answers as an empty cache.

#include <memory>
#include <string>
#include <vector>

#include "commands/dispatch/blocking_work.h"
#include "core/base/result.h"
#include "engine/audio_engine/audio_engine.h"

namespace mirelon::commands {

// CacheStats: bytes and files of the entries, and the cache's capacity.
core::Result<BlockingWork> native_cache_stats(std::shared_ptr<engine::AudioEngine> engine);
// The bytes freed by deleting every file of the cache.
core::Result<BlockingWork> native_cache_clear(std::shared_ptr<engine::AudioEngine> engine);
// The bytes freed by deleting the keys' entries.
core::Result<BlockingWork> native_cache_evict(std::shared_ptr<engine::AudioEngine> engine,
                                              std::vector<std::string> stable_keys);
// One boolean per key, in order: whether the cache holds it (a hit
// refreshes the entry).
core::Result<BlockingWork> native_cache_has(std::shared_ptr<engine::AudioEngine> engine,
                                            std::vector<std::string> stable_keys);

}  // namespace mirelon::commands
