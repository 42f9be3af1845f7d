/*
 * Reads a front-end folder into memory. read_web_folder walks the tree depth-first with an
 * explicit stack, rejecting links, special files, unusable names and anything under the command
 * path before reading a single file. It then sorts the files by table path and reads them. Each
 * path is the parent's path + "/" + name, so a file a/b.js below the root becomes "/a/b.js".
 * web.read ends up listing the folders, sorted, followed by the files in path order.
 */
#include "config/embed/web_folder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "config/assets/asset_origin.h"
#include "config/embed/depfile_path.h"
#include "core/base/utf8.h"

namespace mirelon::config::embed {
namespace fs = std::filesystem;
namespace {

core::Failure<core::Error> failure(const fs::path& entry, std::string_view why) {
  return core::fail(entry.string() + ": " + std::string(why));
}

core::Result<std::vector<std::uint8_t>> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return failure(file, "cannot be opened");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // Reaching the end of the file sets only eof and fail, so bad() is what shows a real read error.
  if (in.bad()) return failure(file, "cannot be read");
  return bytes;
}

std::string name_problem(std::string_view name) {
  if (!core::is_valid_utf8(name)) return "has a name that is not UTF-8";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Rejects bytes below 0x20 and DEL.
    if (byte < 0x20 || byte == 0x7f) return "has a control character in its name";
    if (c == '\\') return "has a backslash in its name";
  }
  // The dependency-file check runs last, after the more specific name problems have been ruled
  // out.
  if (std::optional<char> unsafe = depfile_unsafe_byte(name))
    return "has a name that the build's dependency file cannot carry (" + describe_byte(*unsafe) + ")";
  return {};
}

bool under_command_path(std::string_view path) {
  // "/__mirelon_ipc/x" or the folder "/__mirelon_ipc" itself.
  return path.starts_with(kCommandPathPrefix) ||
         path == kCommandPathPrefix.substr(0, kCommandPathPrefix.size() - 1);
}

}  // namespace

core::Result<WebFolder> read_web_folder(const fs::path& folder) {
  WebFolder web;
  std::error_code error;
  // The folder itself may be reached through a link; nothing inside it may.
  if (!fs::is_directory(fs::status(folder, error))) return failure(folder, "is not a folder");

  std::vector<std::pair<std::string, fs::path>> files;
  // The root's table path is the empty string, so its entries become "/name".
  std::vector<std::pair<fs::path, std::string>> pending{{folder, ""}};
  while (!pending.empty()) {
    auto [dir, dir_path] = std::move(pending.back());
    pending.pop_back();
    // Each folder is recorded when it is visited, for the dependency file.
    web.read.push_back(dir);
    fs::directory_iterator it(dir, error);
    if (error) return failure(dir, "cannot be read: " + error.message());
    // increment is given an error code so that a read error becomes a failure instead of an
    // exception.
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) return failure(dir, "cannot be read: " + error.message());
      const fs::path& entry = it->path();
      const std::string name = entry.filename().string();
      // Names are checked before the entry's path or kind is looked at.
      if (std::string why = name_problem(name); !why.empty()) return failure(entry, why);
      const std::string path = dir_path + "/" + name;
      if (under_command_path(path))
        return failure(entry, "lies where the command transport's requests go (" +
                                  std::string(kCommandPathPrefix) + ")");
      // symlink_status does not follow links, so a link inside the folder is caught here rather
      // than treated as its target.
      const fs::file_status status = it->symlink_status(error);
      if (error) return failure(entry, "cannot be read: " + error.message());
      if (fs::is_symlink(status)) return failure(entry, "is a symbolic link");
      if (fs::is_directory(status)) {
        pending.emplace_back(entry, path);
      } else if (fs::is_regular_file(status)) {
        files.emplace_back(path, entry);
      } else {
        return failure(entry, "is neither a folder nor a regular file");
      }
    }
  }

  // std::string comparison orders char as unsigned, which gives the byte order of paths that
  // WebFolder promises.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Folders are sorted before any file is appended, so every file comes after all the folders.
  std::sort(web.read.begin(), web.read.end());
  for (auto& [path, file] : files) {
    core::Result<std::vector<std::uint8_t>> contents = read_file(file);
    // The first file that cannot be opened or read ends the whole read with its error.
    if (!contents) return core::fail(std::move(contents).error());
    web.read.push_back(file);
    web.files.push_back({std::move(path), std::move(*contents)});
  }
  return web;
}

}  // namespace mirelon::config::embed
