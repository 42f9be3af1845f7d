#pragma once
// The table that `mirelon_embed_web(<target> <folder>)` compiles into a
// target: the program embeds the front end, tests and benchmarks a folder
// of their own. Only a target built with that function links.

#include "config/assets/asset_table.h"

namespace mirelon::config {

// Any thread; constant data, never fails.
const AssetTable& embedded_web() noexcept;

}  // namespace mirelon::config
