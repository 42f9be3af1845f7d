/*
 * Implements the cache test helpers over POSIX calls. Contents are written whole, and a sparse
 * file gets its size from ftruncate alone. Modification and access times are set through utimensat
 * and read through stat at nanosecond precision, each converted between FileTime and timespec.
 * Every failed setup step throws runtime_error naming the path.
 */
#include "tests/core/cache/cache_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mirelon::test {
namespace {

// timespec needs a nanosecond part in [0, 1e9), but C++ division truncates toward zero. So -1.5 s
// first gives seconds -1 and rest -500000000, which becomes seconds -2 and rest 500000000.
struct timespec to_timespec(core::FileTime time) {
  const auto nanos = time.time_since_epoch().count();
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  std::int64_t seconds = nanos / kNanosPerSecond;
  std::int64_t rest = nanos % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --seconds;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(rest)};
}

core::FileTime from_timespec(const struct timespec& ts) {
  return core::FileTime{std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec}};
}

struct stat stat_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("stat failed: " + path.string());
  return info;
}

void set_times(const std::filesystem::path& path, struct timespec accessed, struct timespec modified) {
  const struct timespec times[2] = {accessed, modified};
  // Flags 0 means symlinks are followed. UTIME_OMIT in a slot leaves that time alone, which is how
  // set_modified and set_accessed each change one time.
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("utimensat failed: " + path.string());
  }
}

}  // namespace

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  // The i*31 term alone would repeat every 256 bytes; adding i>>8 shifts each later block of 256.
  // seed shifts every byte, so different seeds differ everywhere.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 8));
  return bytes;
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("write failed: " + path.string());
}

void make_sparse_file(const std::filesystem::path& path, std::uint64_t size_bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("open failed: " + path.string());
  // The descriptor is closed before the result is checked, so a failed ftruncate leaks nothing.
  const int result = ::ftruncate(fd, static_cast<off_t>(size_bytes));
  ::close(fd);
  if (result != 0) throw std::runtime_error("ftruncate failed: " + path.string());
}

void set_modified(const std::filesystem::path& path, core::FileTime time) {
  set_times(path, {0, UTIME_OMIT}, to_timespec(time));
}

core::FileTime modified_of(const std::filesystem::path& path) { return from_timespec(stat_of(path).st_mtim); }

void set_accessed(const std::filesystem::path& path, core::FileTime time) {
  set_times(path, to_timespec(time), {0, UTIME_OMIT});
}

core::FileTime accessed_of(const std::filesystem::path& path) { return from_timespec(stat_of(path).st_atim); }

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code form does not throw: a missing or unreadable folder yields an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is up to the file system, so the names are sorted for stable comparisons.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace mirelon::test
