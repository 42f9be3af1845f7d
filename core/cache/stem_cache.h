#pragma once
// The on-disk cache of downloaded stems: a plain folder of files, one per
// stem, named by the SHA-256 of the stem's stable key. The files are the
// whole state (no index, no in-memory table), bounded to 4 GiB by deleting
// the least recently used entries after every write.
//
// Threads: preparation workers, variant-swap workers and the blocking
// workers of the cache commands use one cache at once, never the render
// thread. Every operation blocks on the file system. There is no lock: each
// write goes to a temporary file of its own and appears by one rename, so a
// reader sees no entry or a complete one; two writers of one key both
// succeed; two prune passes that pick the same file lose only one delete.
//
// No operation reports an error to its caller: a broken cache only means a
// download. Write failures print one diagnostic line each.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/ref.h"
#include "core/base/result.h"
#include "core/cache/file_ops.h"
#include "core/cache/stem_source.h"

namespace mirelon::core {

// The stable key of a stem URL: the text before its first '?' (a view of the
// input), or the whole text when it has none. A '#' fragment stays.
constexpr std::string_view stem_cache_key(std::string_view url) noexcept {
  return url.substr(0, url.find('?'));
}

struct StemCacheStats {
  std::uint64_t bytes = 0;
  std::uint32_t files = 0;

  friend bool operator==(const StemCacheStats&, const StemCacheStats&) = default;
};

class StemCache final : public RefCounted<StemCache> {
 public:
  static constexpr std::uint64_t kCapacityBytes = 4294967296;  // 4 GiB of entry files
  static constexpr std::string_view kFolderName = "stem-cache";

  // The current time, against which prune passes age temporary files.
  using WallClock = std::function<FileTime()>;
  static FileTime system_time();

  // Any thread; blocks on the file system. Creates `dir` and its missing
  // parents (a failure only means that writes will fail later).
  static Ref<StemCache> create(std::filesystem::path dir, WallClock now = system_time);

  // Start-up: the cache in the folder "stem-cache" of the per-user data
  // folder that the shell resolved, or null with the diagnostic "no app data
  // dir; stem cache disabled" when the shell could not resolve one.
  static Ref<StemCache> open_in_data_folder(const Result<std::filesystem::path>& data_folder,
                                            WallClock now = system_time);

  const std::filesystem::path& dir() const noexcept { return dir_; }
  std::uint64_t capacity_bytes() const noexcept { return kCapacityBytes; }

  // Any thread; never blocks. The entry file of a URL or key: `dir` joined
  // with the 64 lowercase hexadecimal digits of the key's SHA-256 and
  // ".m4a". None only when no digest can be computed (memory exhausted).
  std::optional<std::filesystem::path> path_for(std::string_view url_or_key) const;

  // Worker threads. Stores the bytes as the key's entry when the key ends in
  // ".m4a" (any case) and the bytes are not empty; an existing non-empty
  // entry is never rewritten, only refreshed. Prunes after a write.
  void put(std::string_view url_or_key, std::span<const std::uint8_t> bytes) const;

  // Worker threads. The whole entry, or none when it is missing, unreadable
  // or empty. A hit refreshes the entry's modification time.
  std::optional<std::vector<std::uint8_t>> read(std::string_view url_or_key) const;

  // Worker threads. The entry mapped as a file source, or null when it is
  // missing, unreadable or empty. A hit refreshes the entry. The source never
  // deletes the entry.
  Ref<StemSource> open_file(std::string_view url_or_key) const;

  // Worker threads. True when the entry is a non-empty regular file; a true
  // answer refreshes it.
  bool has(std::string_view url_or_key) const;

  // Worker threads. Deletes each key's entry; answers the bytes freed.
  std::uint64_t evict(std::span<const std::string> urls_or_keys) const;

  // Worker threads. Total size and number of the ".m4a" entry files;
  // (0, 0) when the folder cannot be listed.
  StemCacheStats stats() const;

  // Worker threads. Deletes every regular file of the folder, whatever its
  // name; answers the bytes freed. Sub-folders and links stay.
  std::uint64_t clear() const;

 private:
  template <class T, class... Args>
  friend Ref<T> make_ref(Args&&... args);

  StemCache(std::filesystem::path dir, WallClock now) : dir_(std::move(dir)), now_(std::move(now)) {}

  void prune() const;

  const std::filesystem::path dir_;
  const WallClock now_;
};

}  // namespace mirelon::core
