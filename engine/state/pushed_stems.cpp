#include "engine/state/pushed_stems.h"

#include <algorithm>
#include <utility>

namespace mirelon::engine {

void store_pushed_stem(EngineState& state, std::string key, core::SharedBytes bytes) {
  auto& queue = state.pushed_stems;
  const auto same = std::ranges::find(queue, key, &PushedStem::key);
  if (same != queue.end()) queue.erase(same);
  queue.push_back(PushedStem{std::move(key), std::move(bytes)});
  while (queue.size() > kMaxPushedStems) queue.pop_front();
}

core::SharedBytes take_pushed_stem_bytes(EngineState& state, std::string_view key) {
  auto& queue = state.pushed_stems;
  const auto found = std::ranges::find(queue, key, &PushedStem::key);
  if (found == queue.end()) return nullptr;
  core::SharedBytes bytes = std::move(found->bytes);
  queue.erase(found);
  return bytes;
}

}  // namespace mirelon::engine
