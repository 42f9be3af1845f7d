#include "core/cache/stem_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <new>
#include <system_error>

#include "core/base/diagnostics.h"
#include "core/base/text.h"
#include "core/cache/prune.h"
#include "core/cache/sha256.h"

namespace mirelon::core {
namespace {

// A temporary file older than this was left by a crash or a failed delete.
constexpr std::chrono::seconds kTemporaryFileMaxAgeSeconds{3600};

constexpr std::string_view kEntryExtension = "m4a";
constexpr std::string_view kTemporaryExtension = "tmp";

// Names every temporary file of this process together with the process id,
// so concurrent writers, of one key or of several, never share a file.
std::atomic<std::uint64_t> g_write_counter{0};

bool is_m4a_key(std::string_view key) noexcept {
  constexpr std::string_view kSuffix = ".m4a";
  if (key.size() < kSuffix.size()) return false;
  const std::string_view tail = key.substr(key.size() - kSuffix.size());
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

// A usable entry: a regular file (links followed) with at least one byte.
// An empty file is never a stem, whoever left it there, so it counts as
// missing everywhere and a write replaces it.
bool holds_entry(const std::filesystem::path& path) noexcept {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

}  // namespace

FileTime StemCache::system_time() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

Ref<StemCache> StemCache::create(std::filesystem::path dir, WallClock now) {
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  if (!now) now = system_time;
  return make_ref<StemCache>(std::move(dir), std::move(now));
}

Ref<StemCache> StemCache::open_in_data_folder(const Result<std::filesystem::path>& data_folder,
                                              WallClock now) {
  if (!data_folder) {
    diagnostic("[native-audio] no app data dir; stem cache disabled: " + data_folder.error().text);
    return nullptr;
  }
  return create(data_folder.value() / kFolderName, std::move(now));
}

std::optional<std::filesystem::path> StemCache::path_for(std::string_view url_or_key) const {
  auto digest = sha256_hex(stem_cache_key(url_or_key));
  if (!digest) return std::nullopt;
  *digest += '.';
  *digest += kEntryExtension;
  return dir_ / *digest;
}

void StemCache::put(std::string_view url_or_key, std::span<const std::uint8_t> bytes) const {
  try {
    const std::string_view key = stem_cache_key(url_or_key);
    if (!is_m4a_key(key)) {
      // The key is outside text: escaped, it cannot start a line of its own.
      diagnostic("[native-audio] stem cache skipping non-m4a key: " + escape_for_log(key));
      return;
    }
    // An empty body is no stem; storing it would turn every later load of the
    // key into a decode failure instead of a download.
    if (bytes.empty()) return;
    const auto entry = path_for(key);
    if (!entry) return;
    if (holds_entry(*entry)) {
      (void)touch_file(*entry);
      return;
    }

    std::error_code dir_error;
    std::filesystem::create_directories(dir_, dir_error);
    if (dir_error) {
      diagnostic("[native-audio] stem cache dir: " + dir_error.message());
      return;
    }

    const std::filesystem::path temporary =
        dir_ / (std::to_string(::getpid()) + "." + std::to_string(g_write_counter.fetch_add(1)) +
                "-" + entry->stem().string() + ".tmp");
    // Synced before the rename: after a crash the final name holds either
    // nothing or every byte, never a truncated stem.
    if (auto written = write_whole_file(temporary, bytes, Durability::kSynced); !written) {
      diagnostic("[native-audio] stem cache write: " + written.error().text);
      remove_file(temporary);
      return;
    }
    if (::rename(temporary.c_str(), entry->c_str()) != 0) {
      const int rename_error = errno;
      remove_file(temporary);
      // Another writer may have stored the same key first; its entry serves.
      if (!holds_entry(*entry)) {
        diagnostic("[native-audio] stem cache rename: " + errno_text(rename_error));
        return;
      }
    }
    prune();
  } catch (const std::bad_alloc&) {
    // Only names and the listing allocate here; without memory the stem is
    // simply not cached.
  }
}

void StemCache::prune() const {
  const FileTime reference = now_();
  auto listing = list_folder(dir_);
  if (!listing) return;
  std::vector<ListedFile> entries;
  for (ListedFile& file : listing.value()) {
    if (!file.regular) continue;
    const std::string_view extension = extension_of(file.name);
    if (extension == kTemporaryExtension) {
      // Strictly older than the limit; a time in the future keeps the file.
      if (file.modified < reference - kTemporaryFileMaxAgeSeconds) remove_file(file.path);
    } else if (extension == kEntryExtension) {
      entries.push_back(std::move(file));
    }
  }
  prune_oldest_first(std::move(entries), kCapacityBytes,
                     [](const std::filesystem::path& path) { return remove_file(path); });
}

std::optional<std::vector<std::uint8_t>> StemCache::read(std::string_view url_or_key) const {
  try {
    const auto entry = path_for(url_or_key);
    if (!entry) return std::nullopt;
    UniqueFd fd(::open(entry->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    if (filled == 0) return std::nullopt;
    bytes.resize(filled);
    fd.reset();
    (void)touch_file(*entry);
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // an entry too large to hold is a miss; the download path decides
  }
}

Ref<StemSource> StemCache::open_file(std::string_view url_or_key) const {
  try {
    const auto entry = path_for(url_or_key);
    if (!entry) return nullptr;
    auto mapped = StemSource::map_file(*entry);
    if (!mapped || mapped.value()->empty()) return nullptr;
    (void)touch_file(*entry);
    return std::move(mapped).value();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool StemCache::has(std::string_view url_or_key) const {
  try {
    const auto entry = path_for(url_or_key);
    if (!entry || !holds_entry(*entry)) return false;
    (void)touch_file(*entry);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::uint64_t StemCache::evict(std::span<const std::string> urls_or_keys) const {
  std::uint64_t freed = 0;
  for (const std::string& url_or_key : urls_or_keys) {
    try {
      const auto entry = path_for(url_or_key);
      if (!entry) continue;
      struct stat info {};
      if (::stat(entry->c_str(), &info) != 0) continue;
      if (remove_file(*entry)) freed = add_saturating(freed, static_cast<std::uint64_t>(info.st_size));
    } catch (const std::bad_alloc&) {
    }
  }
  return freed;
}

StemCacheStats StemCache::stats() const {
  const auto listing = list_folder(dir_);
  if (!listing) return {};
  StemCacheStats stats;
  for (const ListedFile& file : listing.value()) {
    if (!file.regular || extension_of(file.name) != kEntryExtension) continue;
    stats.bytes = add_saturating(stats.bytes, file.size_bytes);
    if (stats.files < std::numeric_limits<std::uint32_t>::max()) ++stats.files;
  }
  return stats;
}

std::uint64_t StemCache::clear() const {
  const auto listing = list_folder(dir_);
  if (!listing) return 0;
  std::uint64_t freed = 0;
  for (const ListedFile& file : listing.value()) {
    if (file.regular && remove_file(file.path)) freed = add_saturating(freed, file.size_bytes);
  }
  return freed;
}

}  // namespace mirelon::core
