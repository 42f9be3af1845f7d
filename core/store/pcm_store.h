#pragma once
// The prepared-stem store: stems kept on disk as "pcm-v3" entries instead of
// in memory, opened again by later loads of the same stem at the same rate
// and played through a streamed reader. Bounded by a byte capacity over the
// entry files; pruning deletes the least recently opened entries that no
// reader holds open.
//
// The store knows only the entries that this store object wrote: it never
// scans its folder, so entries of an earlier run are neither found nor
// pruned.
//
// Locks: the index lock, then the registry's (PcmPathRegistry); never the
// other way round. Writers need neither: each writes its own temporary file.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/ref.h"
#include "core/base/result.h"
#include "core/mixer/pcm_source.h"
#include "core/store/pcm_entry_writer.h"
#include "core/store/pcm_path_registry.h"
#include "core/store/stem_peaks.h"
#include "core/store/streamed_pcm.h"

namespace mirelon::core {

// Any thread, all of it: preparation workers call the store in parallel.
// Every operation blocks on the file system.
class PcmStore final : public RefCounted<PcmStore> {
 public:
  // Creates `dir` and its sub-folder "src" (where stem sources are spilled)
  // when missing. Fails with "pcm store folder: {}".
  static Result<Ref<PcmStore>> create(std::filesystem::path dir, std::uint64_t capacity_bytes);

  // A writer of a new entry for `identity`, over the new temporary file
  // "{identity}.{pid}-{n}.tmp". Fails with "pcm store create: {}".
  static Result<std::unique_ptr<PcmEntryWriter>> create_entry(const Ref<PcmStore>& store, std::string_view identity);

  // Completes the writer's entry and answers the stem's prepared audio: a
  // streamed source over the new entry, or empty audio in memory when
  // nothing was written. A file already at the entry's name is kept and the
  // new one deleted. Fails with "pcm store: {} samples is not whole stereo
  // frames", "pcm store: the writer failed", the coder's texts, "pcm store
  // write: {}", "pcm store trailer: {}", "pcm store stat: {}", "pcm store
  // rename: {}" or open_entry's texts.
  static Result<Ref<PcmSource>> finish_entry(const Ref<PcmStore>& store, std::unique_ptr<PcmEntryWriter> writer);

  // Opens the entry at `path`, expected to be `size` bytes holding `frames`
  // frames, and marks it as just used. Fails with "pcm store open: {}",
  // "pcm store stat: {}", "pcm store: {} is {} bytes, expected {}" or
  // parse_pcm_entry's texts.
  Result<std::unique_ptr<StreamedPcm>> open_entry(const std::filesystem::path& path, std::uint64_t size,
                                                  std::uint64_t frames);

  // The entry of `identity`, opened; null when there is none or it is
  // unusable (then it is forgotten and its files deleted).
  std::unique_ptr<StreamedPcm> lookup(std::string_view identity);

  // Deletes entries no reader holds open, least recently opened first,
  // until the total fits the capacity.
  void prune();

  // Writes the peaks sidecar of an entry of this store; reports nothing.
  void write_peaks(const std::filesystem::path& entry, const StemPeaks& peaks);

  const std::filesystem::path& dir() const noexcept { return dir_; }
  std::uint64_t capacity_bytes() const noexcept { return capacity_bytes_; }
  // Frames that closed readers could not serve from their slots.
  std::uint64_t miss_total() const noexcept { return *miss_total_; }
  const std::shared_ptr<PcmPathRegistry>& registry() const noexcept { return registry_; }

 private:
  template <class T, class... Args>
  friend Ref<T> make_ref(Args&&... args);

  struct IndexRecord {
    std::filesystem::path path;
    std::uint64_t size_bytes = 0;
    std::uint64_t frames = 0;
  };

  PcmStore(std::filesystem::path dir, std::uint64_t capacity_bytes);

  std::string next_temporary_suffix();
  // Moves the finished temporary file to `entry`, keeping a file already
  // there. Under the index lock.
  Status place_entry(const std::filesystem::path& temporary, const std::filesystem::path& entry);

  const std::filesystem::path dir_;
  const std::uint64_t capacity_bytes_;
  std::atomic<std::uint64_t> temp_counter_{0};
  std::mutex index_mutex_;
  std::map<std::string, IndexRecord, std::less<>> index_;  // under index_mutex_
  const std::shared_ptr<PcmPathRegistry> registry_;
  const SharedMissTotal miss_total_;
};

}  // namespace mirelon::core
