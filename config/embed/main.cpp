// mirelon-embed <folder> <output stem>
//
// Embeds a built front end: reads every file below <folder>, compresses
// each distinct one as a Brotli stream, computes the content-security hash
// sources of its scripts and pages, chooses perfect-hash tables over the
// paths and the pages, checks the result with the program's own lookup and
// decoder, and writes <stem>.cpp, <stem>.S, <stem>.bin and the dependency
// file <stem>.d. Prints one line of counts; fails naming the file at fault.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "config/embed/depfile_path.h"
#include "config/embed/table_image.h"
#include "config/embed/table_writer.h"
#include "config/embed/web_folder.h"

namespace {

using namespace mirelon::config::embed;

// Compression runs beside the other jobs of a build: a few threads at most.
constexpr unsigned kMaxCompressThreads = 4;

std::string counts_line(const std::filesystem::path& folder, const TableImage& image) {
  const std::set<std::string> distinct(image.global_sources.begin(), image.global_sources.end());
  return fmt::format(
      "mirelon-embed: {}: {} files in {} buckets (seed {}), {} bodies, {} bytes stored for {}; "
      "{} script sources ({} distinct); {} pages in {} buckets (seed {}), {} page sources",
      folder.string(), image.files.size(), image.displacements.size(), image.seed, image.bodies,
      image.blob.size(), image.decoded_bytes, image.global_sources.size(), distinct.size(),
      image.pages.size(), image.page_displacements.size(), image.page_seed,
      image.page_sources.size());
}

// The folder's own place and the output's lie outside what the tool may
// refuse: a path there that the dependency file cannot carry only costs the
// step again at every build, which each run says in one line.
void warn_of_unnamed_paths(const std::filesystem::path& folder, const std::filesystem::path& stem) {
  for (const std::filesystem::path& path :
       {std::filesystem::absolute(folder), std::filesystem::absolute(stem)}) {
    if (std::optional<char> unsafe = depfile_unsafe_byte(path.string())) {
      fmt::print(stderr,
                 "mirelon-embed: {}: the build's dependency file cannot carry this path ({}), so "
                 "the front end is embedded again at every build\n",
                 path.string(), describe_byte(*unsafe));
    }
  }
}

int run(const std::filesystem::path& folder, const std::filesystem::path& stem) {
  warn_of_unnamed_paths(folder, stem);
  auto web = read_web_folder(folder);
  if (!web) {
    fmt::print(stderr, "mirelon-embed: {}\n", web.error().text);
    return 1;
  }
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxCompressThreads);
  auto image = build_table(*web, threads);
  if (!image) {
    fmt::print(stderr, "mirelon-embed: {}: {}\n", folder.string(), image.error().text);
    return 1;
  }
  if (auto checked = check_table(*image, *web); !checked) {
    fmt::print(stderr, "mirelon-embed: {}: the table fails its check: {}\n", folder.string(),
               checked.error().text);
    return 1;
  }
  if (auto written = write_table(*image, *web, stem); !written) {
    fmt::print(stderr, "mirelon-embed: {}\n", written.error().text);
    return 1;
  }
  fmt::print("{}\n", counts_line(folder, *image));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: mirelon-embed <front-end folder> <output stem>\n");
    return 2;
  }
  try {
    return run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    fmt::print(stderr, "mirelon-embed: {}: {}\n", argv[1], e.what());
    return 1;
  }
}
