/*
 * Wraps the POSIX calls behind the cache's file work and turns each failure into a Failure
 * carrying errno_text of errno, read right after the failing call. write_whole_file and touch_file
 * hold their descriptor in a UniqueFd, list_folder its directory stream in a UniqueDir, so every
 * early return closes what was opened.
 */
#include "core/cache/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace mirelon::core {
namespace {

// Lets unique_ptr close a directory stream with closedir instead of delete.
struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

Failure<Error> errno_failure(int error_number) { return fail(errno_text(error_number)); }

// Times past the year 2262 do not fit the nanosecond count; they clamp,
// which keeps them "in the future" for every comparison the cache makes.
FileTime to_file_time(const struct timespec& ts) noexcept {
  using Limits = std::numeric_limits<std::int64_t>;
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  std::int64_t nanos = 0;
  // The bounds leave one second of room for tv_nsec: tv_sec 9223372035 gives at most
  // 9223372035999999999 nanoseconds, still below the int64 maximum; one more second clamps.
  if (ts.tv_sec > Limits::max() / kNanosPerSecond - 1) {
    nanos = Limits::max();
  } else if (ts.tv_sec < Limits::min() / kNanosPerSecond + 1) {
    nanos = Limits::min();
  } else {
    nanos = static_cast<std::int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
  }
  return FileTime{std::chrono::nanoseconds{nanos}};
}

}  // namespace

std::string errno_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that may or may not be `buffer`.
  return ::strerror_r(error_number, buffer, sizeof buffer);
}

void UniqueFd::reset(int fd) noexcept {
  // An error from close is dropped here; close() is the path that reports one.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::close() {
  // The member is set to -1 before close runs, so the destructor never closes the number again,
  // even when close fails.
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return errno_failure(errno);
  return {};
}

Status write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                        Durability durability) {
  // O_TRUNC makes a rewrite of the same path start from empty; the mode 0666 is narrowed by the
  // process umask.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return errno_failure(errno);
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd.get(), data, left);
    if (written < 0) {
      // A write interrupted by a signal is retried; a short write advances the pointer and the
      // loop writes the rest.
      if (errno == EINTR) continue;
      return errno_failure(errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // Closing through close() makes any error that close reports this call's result.
  if (durability == Durability::kSynced && ::fsync(fd.get()) != 0) return errno_failure(errno);
  return fd.close();
}

Status touch_file(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO that happens to carry the name must not hang a worker.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return errno_failure(errno);
  // The first entry is the access time, the second the modification time: UTIME_OMIT keeps the
  // former, UTIME_NOW sets the latter to now.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  if (::futimens(fd.get(), times) != 0) return errno_failure(errno);
  return {};
}

bool remove_file(const std::filesystem::path& path) noexcept { return ::unlink(path.c_str()) == 0; }

Result<std::vector<ListedFile>> list_folder(const std::filesystem::path& dir) {
  try {
    UniqueDir handle(::opendir(dir.c_str()));
    if (!handle) return errno_failure(errno);
    const int dir_fd = ::dirfd(handle.get());
    std::vector<ListedFile> files;
    while (const struct dirent* entry = ::readdir(handle.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      // A name removed between readdir and fstatat is skipped; AT_SYMLINK_NOFOLLOW describes a
      // link itself, so a link is never counted as regular.
      if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      ListedFile file;
      file.path = dir / name;
      file.name = name;
      file.regular = S_ISREG(info.st_mode);
      file.size_bytes = static_cast<std::uint64_t>(info.st_size);
      file.modified = to_file_time(info.st_mtim);
      files.push_back(std::move(file));
    }
    return files;
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

std::string_view extension_of(std::string_view file_name) noexcept {
  const auto dot = file_name.rfind('.');
  // "a.b.m4a" gives "m4a", ".m4a" and "m4a" give empty, and "a." gives the empty text after its
  // final dot.
  if (dot == std::string_view::npos || dot == 0) return {};
  return file_name.substr(dot + 1);
}

}  // namespace mirelon::core
