#pragma once
// The queue of stem files pushed by the front end ahead of a load: loads,
// prefetches and variant swaps take the bytes of a stem from it instead of
// the stem cache or the network. Engine lock held by the caller.

#include <string>
#include <string_view>
#include <vector>

#include "core/cache/stem_source.h"
#include "engine/state/engine_state.h"

namespace mirelon::engine {

// Engine lock held. Appends {key, bytes} at the end, first removing an entry
// with the same key (byte for byte); then drops the oldest entries while more
// than kMaxPushedStems remain. Answers the bytes of the entries it removed,
// for the caller to let go after the lock (a stem file may be tens of MB).
// May throw std::bad_alloc; the queue is then unchanged or short of the
// removed entry only.
[[nodiscard]] std::vector<core::SharedBytes> store_pushed_stem(EngineState& state, std::string key,
                                                               core::SharedBytes bytes);

// Engine lock held. Removes the oldest entry with that key (byte for byte)
// and answers its bytes; null when there is none. A pushed stem serves one
// job only.
core::SharedBytes take_pushed_stem_bytes(EngineState& state, std::string_view key);

}  // namespace mirelon::engine
