/*
 * Four cache commands, each returning BlockingWork that moves the engine, and any keys, into its
 * closure and touches the cache only when that work runs. Each one allows the engine to have no
 * cache: stats then report the class's capacity constant, clear and evict report zero bytes freed,
 * and has reports false for every key.
 */
#include "commands/native/cache_commands.h"

#include <cstdint>
#include <utility>

#include "commands/dispatch/answers.h"
#include "core/cache/stem_cache.h"

namespace mirelon::commands {

core::Result<BlockingWork> native_cache_stats(std::shared_ptr<engine::AudioEngine> engine) {
  return BlockingWork([engine = std::move(engine)] {
    // These values stand when the engine has no cache; fields other than the capacity keep their
    // defaults.
    CacheStats stats{.cap_bytes = core::StemCache::kCapacityBytes};
    if (const core::Ref<core::StemCache>& cache = engine->stem_cache()) {
      const core::StemCacheStats found = cache->stats();
      // The fields are filled in order as bytes, files, capacity, with the cache's own capacity
      // replacing the class constant.
      stats = CacheStats{found.bytes, found.files, cache->capacity_bytes()};
    }
    return answer_record(stats);
  });
}

core::Result<BlockingWork> native_cache_clear(std::shared_ptr<engine::AudioEngine> engine) {
  return BlockingWork([engine = std::move(engine)] {
    const core::Ref<core::StemCache>& cache = engine->stem_cache();
    const std::uint64_t freed = cache ? cache->clear() : 0;
    return answer_json(freed);
  });
}

core::Result<BlockingWork> native_cache_evict(std::shared_ptr<engine::AudioEngine> engine,
                                              std::vector<std::string> stable_keys) {
  return BlockingWork([engine = std::move(engine), keys = std::move(stable_keys)] {
    const core::Ref<core::StemCache>& cache = engine->stem_cache();
    const std::uint64_t freed = cache ? cache->evict(keys) : 0;
    return answer_json(freed);
  });
}

core::Result<BlockingWork> native_cache_has(std::shared_ptr<engine::AudioEngine> engine,
                                            std::vector<std::string> stable_keys) {
  return BlockingWork([engine = std::move(engine), keys = std::move(stable_keys)] {
    const core::Ref<core::StemCache>& cache = engine->stem_cache();
    nlohmann::json found = nlohmann::json::array();
    // One boolean per requested key, in request order, with duplicates answered again.
    for (const std::string& key : keys) found.push_back(cache ? cache->has(key) : false);
    return answer_json(found);
  });
}

}  // namespace mirelon::commands
