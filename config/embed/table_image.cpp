/*
 * Builds the in-memory asset table from a folder that has been read, and checks it. build_table
 * keeps one body for each distinct file contents and compresses each body once, in parallel. It
 * lays the streams end to end in one blob, places every path in a perfect-hash index, and records
 * content types and the CSP hash sources of scripts and pages; pages get a second index of their
 * own. view_image presents the image as the program's AssetTable. check_table looks up every file
 * through that view and decodes it with the program's own Brotli decoder, confirming that each
 * file comes back exactly.
 */
#include "config/embed/table_image.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "config/assets/brotli_stream.h"
#include "config/embed/brotli_compress.h"
#include "config/embed/content_type.h"
#include "config/embed/perfect_hash_builder.h"
#include "config/embed/script_sources.h"
#include "config/policy/nonce_placeholders.h"

namespace mirelon::config::embed {
namespace {

// build_table refuses a folder that lacks this page.
constexpr std::string_view kIndexPage = "/index.html";

// The view reads the vector's bytes in place, so it stays usable only while that vector lives
// unchanged; body_of_contents relies on this for its keys.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Compresses each body on up to `threads` threads, the largest first so
// that the longest one does not start last; the streams do not depend on
// the order, so neither does the output.
std::vector<std::vector<std::uint8_t>> compress_all(
    const std::vector<const std::vector<std::uint8_t>*>& bodies, unsigned threads) {
  std::vector<std::size_t> order(bodies.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort is stable, so bodies of equal size keep their index order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return bodies[a]->size() > bodies[b]->size(); });
  std::vector<std::vector<std::uint8_t>> streams(bodies.size());
  // Each worker claims the next position in order with an atomic increment, so each body is
  // compressed once and each streams[order[i]] is written by a single thread.
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      for (std::size_t i = next++; i < order.size(); i = next++)
        streams[order[i]] = brotli_compress(*bodies[order[i]]);
    } catch (...) {
      const std::lock_guard lock(failure_lock);
      if (!failure) failure = std::current_exception();
      // Moving next to the end makes every worker stop at its next claim; only the first exception
      // is kept.
      next = order.size();
    }
  };
  {
    std::vector<std::jthread> workers;
    // The calling thread works too: threads = 4 starts three jthreads, while 0 or 1 runs
    // everything on the caller.
    for (unsigned t = 1; t < std::max(1u, threads); ++t) workers.emplace_back(work);
    work();
  }
  // The block above has ended, which joins every jthread, so no worker is still writing streams or
  // failure when they are read here.
  if (failure) std::rethrow_exception(failure);
  return streams;
}

// Kinds are decided by path suffix alone: .js files give global hash sources, and .html files are
// parsed for inline scripts.
bool is_script(std::string_view path) { return path.ends_with(".js"); }
bool is_page(std::string_view path) { return path.ends_with(".html"); }

}  // namespace

core::Result<TableImage> build_table(const WebFolder& web, unsigned threads) {
  TableImage image;
  const std::vector<WebFile>& files = web.files;
  if (std::none_of(files.begin(), files.end(), [](const WebFile& f) { return f.path == kIndexPage; }))
    return core::fail("the folder has no " + std::string(kIndexPage) +
                      ", which answers every request that names no file");

  // One body per distinct contents, in the order first met.
  std::map<std::string_view, std::size_t> body_of_contents;
  std::vector<std::size_t> body_of_file(files.size());
  std::vector<const std::vector<std::uint8_t>*> bodies;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Map keys are views of each file's contents, so equal bytes resolve to the first body. For
    // example, three files with contents A, B, A give bodies [A, B] and body_of_file [0, 1, 0].
    auto [it, added] = body_of_contents.emplace(as_text(files[i].contents), bodies.size());
    if (added) bodies.push_back(&files[i].contents);
    body_of_file[i] = it->second;
  }
  const std::vector<std::vector<std::uint8_t>> streams = compress_all(bodies, threads);
  std::vector<std::uint64_t> body_offset(bodies.size());
  for (std::size_t b = 0; b < bodies.size(); ++b) {
    // Each offset is the total size of the streams placed before it.
    body_offset[b] = image.blob.size();
    image.blob.insert(image.blob.end(), streams[b].begin(), streams[b].end());
  }
  image.bodies = bodies.size();

  std::vector<std::string_view> keys;
  for (const WebFile& f : files) keys.push_back(f.path);
  // Files come in path order, so keys[i] is files[i].path and index.slot_of_key[i] is that file's
  // slot.
  BuiltIndex index = build_index(keys);
  image.seed = index.seed;
  image.displacements = std::move(index.displacements);
  image.files.resize(files.size());

  // Gives each distinct content type an id in first-met order, so files of the same type share one
  // string in content_types.
  std::map<std::string_view, std::uint32_t> type_index;
  std::vector<std::string_view> page_keys;
  std::vector<std::vector<std::string>> page_lists;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const WebFile& f = files[i];
    const std::string_view type = content_type_of(f.path, f.contents);
    auto [t, added] =
        type_index.emplace(type, static_cast<std::uint32_t>(image.content_types.size()));
    if (added) image.content_types.emplace_back(type);
    const std::size_t b = body_of_file[i];
    // Each file is written at its hash slot, which keeps image.files in slot order; files with
    // equal contents share one offset and stored size.
    image.files[index.slot_of_key[i]] = {f.path, body_offset[b], streams[b].size(),
                                         f.contents.size(), t->second};
    // Counts the full size of every file, duplicates included, even though each duplicate is
    // stored only once.
    image.decoded_bytes += f.contents.size();

    if (is_script(f.path)) image.global_sources.push_back(script_hash_source(as_text(f.contents)));
    if (is_page(f.path)) {
      std::vector<std::string> sources;
      for (const std::string& script : page_script_texts(f.contents)) {
        // An empty inline script gets no hash source.
        if (script.empty()) continue;
        // Both kinds of placeholder are refused inside inline script text.
        for (std::string_view placeholder : {kScriptNoncePlaceholder, kStyleNoncePlaceholder}) {
          if (script.find(placeholder) != std::string::npos)
            return core::fail(f.path + ": an inline script holds the nonce placeholder " +
                              std::string(placeholder) +
                              "; its nonce changes at every response, so the script's hash "
                              "would never match and the web view would refuse it");
        }
        sources.push_back(script_hash_source(script));
      }
      page_keys.push_back(f.path);
      page_lists.push_back(std::move(sources));
    }
  }

  // This index covers page paths only. With no pages it comes back with seed 0 and no
  // displacements.
  BuiltIndex pages = build_index(page_keys);
  image.page_seed = pages.seed;
  image.page_displacements = std::move(pages.displacements);
  image.pages.resize(page_keys.size());
  std::vector<std::size_t> page_at_slot(page_keys.size());
  // Inverts slot_of_key so that pages can be written out in slot order.
  for (std::size_t p = 0; p < page_keys.size(); ++p) page_at_slot[pages.slot_of_key[p]] = p;
  for (std::size_t slot = 0; slot < page_keys.size(); ++slot) {
    const std::size_t p = page_at_slot[slot];
    // Each page's sources sit together in page_sources. For example, a page with 2 sources at slot
    // 0 and one with 3 at slot 1 give {first 0, count 2} and {first 2, count 3}.
    image.pages[slot] = {std::string(page_keys[p]),
                         static_cast<std::uint32_t>(image.page_sources.size()),
                         static_cast<std::uint32_t>(page_lists[p].size())};
    for (std::string& source : page_lists[p]) image.page_sources.push_back(std::move(source));
  }
  return image;
}

// Clears and refills the view's vectors on every call. The string_views point into image's strings
// and the table points at image's blob, so image must outlive the view and stay unchanged.
void view_image(const TableImage& image, ImageView& view) {
  view.files.clear();
  for (const ImageFile& f : image.files)
    view.files.push_back({f.path, f.offset, f.stored_size, f.decoded_size, f.content_type});
  view.content_types.assign(image.content_types.begin(), image.content_types.end());
  view.global.assign(image.global_sources.begin(), image.global_sources.end());
  view.pages.clear();
  for (const ImagePage& p : image.pages) view.pages.push_back({p.path, p.first, p.count});
  view.page_sources.assign(image.page_sources.begin(), image.page_sources.end());
  // The table is assembled last because it is made from the view's vectors, which must already be
  // filled.
  view.table = AssetTable{
      PathIndex{image.seed, image.displacements, image.files.size()},
      view.files,
      view.content_types,
      image.blob.data(),
      image.blob.size(),
      CspHashes{view.global, PathIndex{image.page_seed, image.page_displacements, image.pages.size()},
                view.pages, view.page_sources}};
}

core::Status check_table(const TableImage& image, const WebFolder& web) {
  ImageView view;
  view_image(image, view);
  const AssetTable& table = view.table;
  std::vector<std::uint8_t> decoded;
  for (const WebFile& f : web.files) {
    // A slot alone does not show that the key is stored there, hence the comparison of paths.
    const std::optional<std::size_t> slot = slot_of(table.index, f.path);
    if (!slot || table.files[*slot].path != f.path)
      return core::fail(f.path + ": not found in its own slot");
    const AssetFile& entry = table.files[*slot];
    // The stream's bounds are checked before the decoder reads it.
    if (entry.offset + entry.stored_size > table.blob_size)
      return core::fail(f.path + ": its stream lies outside the blob");
    // One buffer is reused for every file, sized each time to the length the entry promises.
    decoded.resize(entry.decoded_size);
    const core::Status ok = decode_brotli_exact({table.blob + entry.offset, entry.stored_size}, decoded);
    if (!ok) return core::fail(f.path + ": " + ok.error().text);
    if (decoded != f.contents) return core::fail(f.path + ": its stream decodes to other bytes");
    if (is_page(f.path)) {
      const std::optional<std::size_t> page = slot_of(table.csp.page_index, f.path);
      if (!page || table.csp.pages[*page].path != f.path)
        return core::fail(f.path + ": not found in its own slot of the page table");
    }
  }
  // Every file of the folder was found above, so an equal count means the table holds nothing
  // else.
  if (table.index.entries != web.files.size())
    return core::fail("the table holds another number of files than the folder");
  return {};
}

}  // namespace mirelon::config::embed
