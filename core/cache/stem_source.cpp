#include "core/cache/stem_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>
#include <utility>

#include "core/cache/file_ops.h"

namespace mirelon::core {
namespace {

// Names the temporary files of spills; a counter of its own, apart from the
// stem cache's, so the two never need to agree.
std::atomic<std::uint64_t> g_spill_counter{0};

}  // namespace

void FileUnmapper::operator()(const std::uint8_t* address) const noexcept {
  ::munmap(const_cast<std::uint8_t*>(address), length);
}

StemSource::StemSource(SharedBytes shared)
    : kind_(Kind::kSharedBytes), shared_(std::move(shared)) {
  if (shared_ != nullptr) bytes_ = {shared_->data(), shared_->size()};
}

StemSource::StemSource(Mapping mapping, std::filesystem::path path, bool delete_on_release)
    : kind_(Kind::kFile),
      mapping_(std::move(mapping)),
      path_(std::move(path)),
      delete_on_release_(delete_on_release),
      bytes_(mapping_.get(), mapping_.get_deleter().length) {}

StemSource::~StemSource() {
  // The name goes first; the data stays readable through the map until the
  // map closes right after, so deleting first is safe.
  if (delete_on_release_) remove_file(path_);
}

Ref<StemSource> StemSource::from_bytes(std::vector<std::uint8_t> bytes) {
  return make_ref<StemSource>(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

Ref<StemSource> StemSource::from_shared_bytes(SharedBytes bytes) {
  return make_ref<StemSource>(std::move(bytes));
}

Result<Ref<StemSource>> StemSource::map_file(const std::filesystem::path& path) {
  try {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return fail(errno_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(errno_text(errno));
    if (info.st_size == 0) return make_ref<StemSource>();
    const auto length = static_cast<std::size_t>(info.st_size);
    void* address = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (address == MAP_FAILED) return fail(errno_text(errno));
    // The map keeps the file open; the descriptor closes on return.
    Mapping mapping(static_cast<const std::uint8_t*>(address), FileUnmapper{length});
    return make_ref<StemSource>(std::move(mapping), path, false);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

Ref<StemSource> StemSource::spill_to_file(Ref<StemSource> source,
                                          const std::filesystem::path& folder,
                                          std::string_view name) {
  if (source == nullptr || source->kind() != Kind::kSharedBytes || source->empty()) return source;
  try {
    const std::string base(name);
    const std::filesystem::path final_path = folder / (base + ".m4a");
    const std::filesystem::path temporary_path =
        folder / (base + "." + std::to_string(::getpid()) + "-" +
                  std::to_string(g_spill_counter.fetch_add(1)) + ".tmp");

    // The file is deleted when the source goes, so it needs no flush to disk.
    if (!write_whole_file(temporary_path, source->bytes(), Durability::kPageCache)) {
      remove_file(temporary_path);
      return source;
    }
    if (::rename(temporary_path.c_str(), final_path.c_str()) != 0) {
      remove_file(temporary_path);
      return source;
    }
    auto mapped = map_file(final_path);
    if (!mapped || mapped.value()->kind() != Kind::kFile) {
      remove_file(final_path);
      return source;
    }
    StemSource& file = *mapped.value();
    file.delete_on_release_ = true;
    return std::move(mapped).value();  // `source` releases the in-memory bytes
  } catch (const std::bad_alloc&) {
    // Only the names can fail this way, before any file exists.
    return source;
  }
}

}  // namespace mirelon::core
