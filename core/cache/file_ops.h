#pragma once
// The few POSIX file operations the stem cache and the stem sources are made
// of. Every one reports failure as a value carrying the system's error text;
// none throws.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace mirelon::core {

// A file time at the file system's resolution (nanoseconds since the Unix epoch).
using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The system's text for an errno value ("No space left on device").
std::string errno_text(int error_number);

// An open file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  void reset(int fd = -1) noexcept;
  // Closes the descriptor and reports what close said (a delayed write error
  // of some file systems shows only here).
  Status close();

 private:
  int fd_ = -1;
};

enum class Durability { kPageCache, kSynced };

// Creates (or truncates) the file at `path` and writes all of `bytes` to it.
// With kSynced the data is flushed to the device before the file is closed,
// so a later rename can never expose a file whose bytes are not on disk.
Status write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                        Durability durability);

// Sets the file's last-modification time to now, leaving its access time
// alone. The file is opened for writing (never created or truncated) first,
// so a file we could not write is reported rather than silently re-dated.
Status touch_file(const std::filesystem::path& path);

// Deletes the file; true when it was deleted.
bool remove_file(const std::filesystem::path& path) noexcept;

// One name of a folder listing, described without following links.
struct ListedFile {
  std::filesystem::path path;
  std::string name;
  bool regular = false;  // a regular file: not a folder, not a link, not a device
  std::uint64_t size_bytes = 0;
  FileTime modified{};
};

// The names of `dir` in the order the system lists them. A name whose
// metadata cannot be read is left out. Fails only when the folder cannot be
// opened (or memory runs out).
Result<std::vector<ListedFile>> list_folder(const std::filesystem::path& dir);

// The text after the last '.' of a file name; empty for a name without one
// and for a name whose only '.' is its first character (".m4a").
std::string_view extension_of(std::string_view file_name) noexcept;

}  // namespace mirelon::core
