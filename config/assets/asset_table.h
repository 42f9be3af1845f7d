#pragma once
// The embedded front end as the build tool writes it: constant data in the
// program's read-only memory, one record per table. Every file is one
// complete Brotli stream inside a single blob; files with identical contents
// share one stream. Paths have one leading "/", "/" as separator and no
// trailing "/" ("/index.html", "/build/q-abc.js"). Nothing here changes at
// run time, so every thread may read it at once without a lock.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "config/assets/perfect_hash.h"

namespace mirelon::config {

// One file, in its slot.
struct AssetFile {
  std::string_view path;
  std::uint64_t offset;        // of its stream in the blob
  std::uint64_t stored_size;   // of its stream
  std::uint64_t decoded_size;  // of its contents
  std::uint32_t content_type;  // index into AssetTable::content_types
};

// One page's own script sources: `count` entries of CspHashes::page_sources
// from `first` on.
struct PageSources {
  std::string_view path;
  std::uint32_t first;
  std::uint32_t count;
};

// The content-security hash sources of the front end's scripts, each written
// as it goes into a policy: "'sha256-" + Base64 of the digest + "'".
struct CspHashes {
  // One per script file (a path ending in ".js"), in the order the build
  // came upon them; identical files give identical sources.
  std::span<const std::string_view> global;
  // Every page (a path ending in ".html") in its slot, with its inline
  // scripts' sources, in document order.
  PathIndex page_index;
  std::span<const PageSources> pages;
  std::span<const std::string_view> page_sources;
};

struct AssetTable {
  PathIndex index;
  std::span<const AssetFile> files;  // slot order
  std::span<const std::string_view> content_types;
  const std::uint8_t* blob = nullptr;
  std::uint64_t blob_size = 0;
  CspHashes csp;
};

}  // namespace mirelon::config
