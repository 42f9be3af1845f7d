/*
 * Serves the embedded front end from its AssetTable: a path is hashed to one slot, and the path
 * stored there confirms the match. The file's Brotli stream is then decoded into a buffer of its
 * recorded size. A page's own hash sources are found by the same hash-then-compare lookup and are
 * returned beside the global ones.
 */
#include "config/assets/asset_provider.h"

#include <fmt/format.h>

#include <exception>

#include "config/assets/brotli_stream.h"
#include "core/base/diagnostics.h"
#include "core/base/text.h"

namespace mirelon::config {

const AssetFile* AssetProvider::find(std::string_view path) const noexcept {
  const std::optional<std::size_t> slot = slot_of(table_.index, path);
  if (!slot) return nullptr;
  const AssetFile& file = table_.files[*slot];
  // A slot only names a candidate; the stored path must equal the requested one byte for byte.
  return file.path == path ? &file : nullptr;
}

std::optional<shell::AssetBody> AssetProvider::get(std::string_view path) const {
  const AssetFile* file = find(path);
  if (file == nullptr) return std::nullopt;
  return decode(*file);
}

std::optional<shell::AssetBody> AssetProvider::decode(const AssetFile& file) const {
  shell::AssetBody bytes;
  try {
    // Sizing the buffer first turns a failed allocation into a logged miss, not an exception for
    // the caller.
    bytes.resize(file.decoded_size);
  } catch (const std::exception&) {
    core::diagnostic(fmt::format("[desktop] no memory to serve {} ({} bytes)",
                                 core::escape_for_log(file.path), file.decoded_size));
    return std::nullopt;
  }
  // The stream is the stored_size bytes at the file's offset in the shared blob.
  const core::Status decoded = decode_brotli_exact(
      {table_.blob + file.offset, static_cast<std::size_t>(file.stored_size)}, bytes);
  if (!decoded) {
    core::diagnostic(fmt::format("[desktop] embedded file {} cannot be served: {}",
                                 core::escape_for_log(file.path), decoded.error().text));
    return std::nullopt;
  }
  return bytes;
}

std::string_view AssetProvider::content_type(const AssetFile& file) const noexcept {
  // A type index outside the table's list falls back to application/octet-stream.
  return file.content_type < table_.content_types.size() ? table_.content_types[file.content_type]
                                                         : std::string_view("application/octet-stream");
}

PageHashSources AssetProvider::csp_hashes(std::string_view path) const noexcept {
  const CspHashes& csp = table_.csp;
  PageHashSources sources{csp.global, {}};
  const std::optional<std::size_t> slot = slot_of(csp.page_index, path);
  // Only a confirmed page path adds its own sources; any other path keeps the global ones alone.
  if (slot && csp.pages[*slot].path == path)
    sources.page = csp.page_sources.subspan(csp.pages[*slot].first, csp.pages[*slot].count);
  return sources;
}

}  // namespace mirelon::config
