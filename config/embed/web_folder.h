#pragma once
// Reading a front-end folder for embedding: every regular file below it,
// keyed by its path in the table ("/" + the path below the folder, "/" as
// separator), in byte order of those paths.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace mirelon::config::embed {

struct WebFile {
  std::string path;  // "/index.html"
  std::vector<std::uint8_t> contents;
};

struct WebFolder {
  std::vector<WebFile> files;  // byte order of paths
  // Every folder and file read, for the build's dependency file.
  std::vector<std::filesystem::path> read;
};

// The build. Fails naming the offending entry when the folder cannot be
// read, or holds a symbolic link, an entry that is neither a folder nor a
// regular file, a name that is not UTF-8, holds a control character or a
// backslash, or that the build's dependency file cannot carry
// (depfile_path.h), or anything below the command transport's reserved path.
core::Result<WebFolder> read_web_folder(const std::filesystem::path& folder);

}  // namespace mirelon::config::embed
