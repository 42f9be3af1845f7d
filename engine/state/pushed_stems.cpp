/*
 * Keeps the engine's queue of pushed stem files in arrival order, keyed by text. Storing first
 * removes any entry with the same key, appends the new one, then trims the oldest entries while
 * the queue is over kMaxPushedStems, handing the removed bytes back. Taking removes the first
 * match and hands back its bytes.
 */
#include "engine/state/pushed_stems.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace mirelon::engine {

std::vector<core::SharedBytes> store_pushed_stem(EngineState& state, std::string key, core::SharedBytes bytes) {
  auto& queue = state.pushed_stems;
  std::vector<core::SharedBytes> removed;
  removed.reserve(2);  // one of the same key, one past the limit
  const auto same = std::ranges::find(queue, key, &PushedStem::key);
  if (same != queue.end()) {
    // The bytes are moved out before the erase so that they reach the caller rather than being
    // freed here.
    removed.push_back(std::move(same->bytes));
    queue.erase(same);
  }
  queue.push_back(PushedStem{std::move(key), std::move(bytes)});
  // The same-key entry was removed before this append, so a re-pushed key never counts twice
  // against the limit.
  while (queue.size() > kMaxPushedStems) {
    removed.push_back(std::move(queue.front().bytes));
    queue.pop_front();
  }
  return removed;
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
