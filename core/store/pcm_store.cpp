/*
 * Keeps a folder of entries and an in-memory index from identity to path, size and frame count,
 * guarded by index_mutex_. create_entry hands out a writer on a temporary file; finish_entry
 * completes it, moves it to its name, records it, opens a streamed reader, writes the peaks
 * sidecar and prunes. Open readers are counted in a shared PcmPathRegistry, locked after the
 * index, and pruning deletes only entries no reader holds, oldest modification time first. The
 * registry and the miss counter are shared pointers so readers may outlive the store.
 */
#include "core/store/pcm_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/cache/file_ops.h"
#include "core/store/pcm_entry_format.h"

namespace mirelon::core {
namespace {

constexpr const char* kSourceFolderName = "src";

Failure<Error> errno_failure(std::string_view what, int error_number) {
  return fail(fmt::format("{}: {}", what, errno_text(error_number)));
}

FileTime modified_time(const std::filesystem::path& path) {
  struct stat info {};
  // A file whose metadata cannot be read counts as the oldest.
  if (::stat(path.c_str(), &info) != 0) return FileTime{};
  // Nanosecond modification time; open_entry sets it to now on each open, so it orders entries by
  // last use.
  return FileTime{std::chrono::seconds{info.st_mtim.tv_sec} + std::chrono::nanoseconds{info.st_mtim.tv_nsec}};
}

// An entry and its peaks sidecar go together.
void remove_entry_files(const std::filesystem::path& entry) {
  remove_file(entry);
  remove_file(pcm_peaks_path(entry));
}

}  // namespace

PcmStore::PcmStore(std::filesystem::path dir, std::uint64_t capacity_bytes)
    : dir_(std::move(dir)),
      capacity_bytes_(capacity_bytes),
      registry_(std::make_shared<PcmPathRegistry>()),
      miss_total_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

Result<Ref<PcmStore>> PcmStore::create(std::filesystem::path dir, std::uint64_t capacity_bytes) {
  try {
    // "a/b/" and "a/b" must be one folder when entry paths are compared
    // with it.
    if (!dir.has_filename() && dir.has_parent_path()) dir = dir.parent_path();
    std::error_code error;
    std::filesystem::create_directories(dir / kSourceFolderName, error);
    if (error) return fail(fmt::format("pcm store folder: {}", error.message()));
    return make_ref<PcmStore>(std::move(dir), capacity_bytes);
  } catch (const std::bad_alloc&) {
    return fail("pcm store folder: out of memory");
  }
}

std::string PcmStore::next_temporary_suffix() {
  // The process id and this store's counter keep temporary names apart between processes sharing
  // the folder and between writers of one store.
  return fmt::format("{}-{}.tmp", ::getpid(), temp_counter_.fetch_add(1));
}

Result<std::unique_ptr<PcmEntryWriter>> PcmStore::create_entry(const Ref<PcmStore>& store, std::string_view identity) {
  std::filesystem::path temporary;
  bool created = false;
  try {
    temporary = store->dir_ / fmt::format("{}.{}", identity, store->next_temporary_suffix());
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return errno_failure("pcm store create", errno);
    created = true;
    BufferedFileOutput output(std::move(fd));
    return std::unique_ptr<PcmEntryWriter>(
        new PcmEntryWriter(store, std::string(identity), temporary, std::move(output)));
  } catch (const std::bad_alloc&) {
    // The file exists once open succeeded, so a later allocation failure removes it.
    if (created) remove_file(temporary);
    return fail("pcm store create: out of memory");
  }
}

Status PcmStore::place_entry(const std::filesystem::path& temporary, const std::filesystem::path& entry) {
  // A file already at the name stays: the check and the move are one step.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, entry.c_str(), RENAME_NOREPLACE) == 0) return {};
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // A file system without RENAME_NOREPLACE: the index lock, held here,
    // keeps this store's writers apart.
    struct stat info {};
    if (::lstat(entry.c_str(), &info) == 0) error = EEXIST;
    else if (::rename(temporary.c_str(), entry.c_str()) == 0) return {};
    else error = errno;
  }
  remove_file(temporary);
  // A file already at the name counts as placed: the temporary is removed and the caller indexes
  // the file that was there.
  if (error == EEXIST) return {};
  return fail(errno_text(error));
}

Result<Ref<PcmSource>> PcmStore::finish_entry(const Ref<PcmStore>& store, std::unique_ptr<PcmEntryWriter> writer) {
  try {
    PcmEntryWriter& entry_writer = *writer;
    const std::uint64_t samples = entry_writer.samples_written_;
    // No samples: an empty in-memory source, and dropping the writer deletes its temporary file,
    // as every early return before the exchange below does.
    if (samples == 0) return PcmSource::in_memory({}, entry_writer.rate());
    if (samples % 2 != 0) return fail(fmt::format("pcm store: {} samples is not whole stereo frames", samples));
    if (entry_writer.failed_) return fail("pcm store: the writer failed");
    const std::uint64_t frames = samples / 2;
    if (auto completed = entry_writer.complete(); !completed) return fail(std::move(completed).error());

    // From here on the temporary file is this function's to delete.
    const std::filesystem::path temporary = *std::exchange(entry_writer.temporary_path_, std::nullopt);
    const std::string identity = entry_writer.identity_;
    const StemPeaks peaks = std::move(entry_writer.peaks_).finish();
    writer.reset();  // closes the file

    struct stat info {};
    if (::stat(temporary.c_str(), &info) != 0) {
      const int error = errno;
      remove_file(temporary);
      return errno_failure("pcm store stat", error);
    }
    std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    const std::filesystem::path entry = store->dir_ / pcm_entry_file_name(identity, frames);

    std::unique_ptr<StreamedPcm> reader;
    {
      const std::lock_guard lock(store->index_mutex_);
      if (auto placed = store->place_entry(temporary, entry); !placed) {
        return fail(fmt::format("pcm store rename: {}", placed.error().text));
      }
      // Sized again, since the file at the name may be one placed earlier rather than this
      // writer's.
      if (::stat(entry.c_str(), &info) == 0) size = static_cast<std::uint64_t>(info.st_size);
      IndexRecord& record = store->index_[identity];
      // A record for the same identity under another name, such as another frame count, loses its
      // files.
      if (!record.path.empty() && record.path != entry) remove_entry_files(record.path);
      record = {entry, size, frames};
      // The reader is registered here, before prune runs, so the new entry cannot be a prune
      // candidate while this source holds it.
      auto opened = store->open_entry(entry, size, frames);
      if (!opened) return fail(std::move(opened).error());
      reader = std::move(opened).value();
    }
    // A sidecar is written only when the peaks cover exactly the entry's frames.
    if (peaks.frames == frames) store->write_peaks(entry, peaks);
    store->prune();
    return PcmSource::streamed(std::move(reader));
  } catch (const std::bad_alloc&) {
    return fail("pcm store: out of memory");
  }
}

Result<std::unique_ptr<StreamedPcm>> PcmStore::open_entry(const std::filesystem::path& path, std::uint64_t size,
                                                          std::uint64_t frames) {
  try {
    // O_NONBLOCK: a FIFO carrying the name must not hang a worker.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return errno_failure("pcm store open", errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return errno_failure("pcm store stat", errno);
    // Refuses a file whose size differs from the size recorded for it.
    if (static_cast<std::uint64_t>(info.st_size) != size) {
      return fail(fmt::format("pcm store: {} is {} bytes, expected {}", path.string(), info.st_size, size));
    }
    DescriptorFile file(std::move(fd));
    auto layout = parse_pcm_entry(file, size, frames);
    if (!layout) return fail(std::move(layout).error());

    // The entry's recency, for pruning.
    const struct timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    (void)::futimens(file.descriptor(), now);

    // Counted before the reader exists and released again if constructing it throws. Callers hold
    // the index lock, which keeps the order index lock, then registry lock.
    PcmPathRegistry::Locked(*registry_).add_reader(path);
    try {
      return std::make_unique<StreamedPcm>(std::move(file), path, std::move(layout).value(), size, registry_,
                                           miss_total_);
    } catch (const std::bad_alloc&) {
      registry_->release(path);
      throw;
    }
  } catch (const std::bad_alloc&) {
    return fail("pcm store open: out of memory");
  }
}

std::unique_ptr<StreamedPcm> PcmStore::lookup(std::string_view identity) {
  try {
    const std::lock_guard lock(index_mutex_);
    const auto found = index_.find(identity);
    if (found == index_.end()) return nullptr;
    const IndexRecord& record = found->second;
    auto opened = open_entry(record.path, record.size_bytes, record.frames);
    if (opened) return std::move(opened).value();
    // Unusable: forgotten, and the stem is prepared again.
    remove_entry_files(record.path);
    index_.erase(found);
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void PcmStore::prune() {
  struct Candidate {
    const std::string* identity;
    const IndexRecord* record;
    FileTime modified;
  };
  try {
    const std::lock_guard index_lock(index_mutex_);
    const PcmPathRegistry::Locked registry(*registry_);
    std::uint64_t total = 0;
    for (const auto& [identity, record] : index_) {
      // Saturates at UINT64_MAX instead of wrapping.
      total = record.size_bytes > UINT64_MAX - total ? UINT64_MAX : total + record.size_bytes;
    }
    if (total <= capacity_bytes_) return;

    std::vector<Candidate> candidates;
    for (const auto& [identity, record] : index_) {
      if (registry.readers(record.path) == 0) candidates.push_back({&identity, &record, modified_time(record.path)});
    }
    // Oldest first, stable so equal times keep identity order. Example: capacity 100, entries of
    // 60, 50 and 40 bytes with the 50 oldest: it goes, 100 remain, and the loop stops.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.modified < b.modified; });
    // Identities are copied out, since each candidate points into index_, and erased from the
    // index after the loop.
    std::vector<std::string> gone;
    gone.reserve(candidates.size());
    for (const Candidate& candidate : candidates) {
      if (total <= capacity_bytes_) break;
      remove_entry_files(candidate.record->path);
      total -= std::min(total, candidate.record->size_bytes);
      gone.push_back(*candidate.identity);
    }
    for (const std::string& identity : gone) index_.erase(identity);
  } catch (const std::bad_alloc&) {
    // Nothing deleted is forgotten: a later prune tries again.
  }
}

void PcmStore::write_peaks(const std::filesystem::path& entry, const StemPeaks& peaks) {
  try {
    // Only an entry in this folder and still indexed under that path gets a sidecar; it may have
    // been replaced or pruned since finish_entry released the lock.
    if (entry.parent_path() != dir_) return;
    const std::lock_guard lock(index_mutex_);
    const bool known = std::any_of(index_.begin(), index_.end(),
                                   [&](const auto& item) { return item.second.path == entry; });
    if (!known) return;
    const std::filesystem::path sidecar = pcm_peaks_path(entry);
    // Written beside the sidecar and renamed over it, so the sidecar's name only ever names a
    // fully written file: x.100.peaks is first written as x.100.peaks.123-4.tmp.
    const std::filesystem::path temporary = sidecar.native() + "." + next_temporary_suffix();
    if (!write_whole_file(temporary, peaks.to_bytes(), Durability::kPageCache) ||
        ::rename(temporary.c_str(), sidecar.c_str()) != 0) {
      remove_file(temporary);
    }
  } catch (const std::bad_alloc&) {
    // A stem without its sidecar: nothing reads it back.
  }
}

}  // namespace mirelon::core
