#pragma once
// The table of one front-end folder as the build makes it, before it is
// written out as source: the same layout as config/assets/asset_table.h,
// held in vectors.

#include <cstdint>
#include <string>
#include <vector>

#include "config/assets/asset_table.h"
#include "config/embed/web_folder.h"
#include "core/base/result.h"

namespace mirelon::config::embed {

struct ImageFile {
  std::string path;
  std::uint64_t offset;
  std::uint64_t stored_size;
  std::uint64_t decoded_size;
  std::uint32_t content_type;
};

struct ImagePage {
  std::string path;
  std::uint32_t first;
  std::uint32_t count;
};

struct TableImage {
  std::uint64_t seed = 0;
  std::vector<Displacement> displacements;
  std::vector<ImageFile> files;  // slot order
  std::vector<std::string> content_types;
  std::vector<std::uint8_t> blob;
  std::size_t bodies = 0;  // distinct stored streams
  std::uint64_t decoded_bytes = 0;

  std::vector<std::string> global_sources;
  std::uint64_t page_seed = 0;
  std::vector<Displacement> page_displacements;
  std::vector<ImagePage> pages;  // slot order
  std::vector<std::string> page_sources;
};

// The build; uses up to `threads` threads to compress. Fails naming the file
// when a page cannot be read as HTML for want of memory, when an inline
// script of a page holds a nonce placeholder (the nonce changes at every
// response, so the script's hash could never match), or when the folder has
// no "/index.html" (every request's last resort).
core::Result<TableImage> build_table(const WebFolder& web, unsigned threads);

// The build's own check of what it made, with the program's lookup and
// decoder: every path is found in its own slot, every stream decodes to
// exactly the file's bytes with nothing left over, every page is in the page
// table. Fails naming the first file that is not.
core::Status check_table(const TableImage& image, const WebFolder& web);

// A view of the image in the program's own record, valid while `image` and
// the spans' backing store `strings` live.
struct ImageView {
  std::vector<AssetFile> files;
  std::vector<std::string_view> content_types;
  std::vector<std::string_view> global;
  std::vector<PageSources> pages;
  std::vector<std::string_view> page_sources;
  AssetTable table;
};
void view_image(const TableImage& image, ImageView& view);

}  // namespace mirelon::config::embed
