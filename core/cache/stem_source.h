#pragma once
// The compressed audio file of one stem, held for decoding: bytes in memory
// (downloaded, read from the stem cache, or pushed by the front end) or a
// read-only map of a whole file. A source never changes after it is built, so
// any number of threads may read its bytes at once; it is shared by
// reference count and freed by whichever thread lets go last (never the
// render thread: the mixer holds prepared audio, not sources).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/ref.h"
#include "core/base/result.h"

namespace mirelon::core {

// A byte array that several holders share without copying (the bytes the
// front end pushed, kept by the engine until a load takes them).
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Closes a read-only map of a whole file (its length travels with it).
struct FileUnmapper {
  std::size_t length = 0;
  void operator()(const std::uint8_t* address) const noexcept;
};

class StemSource final : public RefCounted<StemSource> {
 public:
  enum class Kind {
    kSharedBytes,  // one reference to a shared byte array
    kFile,         // a read-only map of a whole file of at least one byte
    kEmpty,        // no bytes (an empty file)
  };

  // Any thread. Takes the downloaded or cached bytes over without copying.
  static Ref<StemSource> from_bytes(std::vector<std::uint8_t> bytes);
  // Any thread. Takes one reference to bytes that others also hold; the
  // array lives as long as its last holder.
  static Ref<StemSource> from_shared_bytes(SharedBytes bytes);
  // Worker threads; blocks on the file system. Maps the whole file read-only;
  // an empty file gives the empty kind. Fails with the system's error text.
  // The file is never deleted by the source.
  static Result<Ref<StemSource>> map_file(const std::filesystem::path& path);
  // Worker threads; blocks on the file system. Moves a shared-bytes source
  // with at least one byte to the new file `folder`/`name`.m4a and answers a
  // file source that deletes that file when it goes; the in-memory bytes are
  // then released (once no other holder has them). Any other source, or any
  // failure (which leaves no file behind), answers `source` unchanged.
  static Ref<StemSource> spill_to_file(Ref<StemSource> source, const std::filesystem::path& folder,
                                       std::string_view name);

  StemSource(const StemSource&) = delete;
  StemSource& operator=(const StemSource&) = delete;
  ~StemSource();

  Kind kind() const noexcept { return kind_; }
  // Any thread; never blocks. The compressed bytes, one contiguous read-only
  // range that stays valid and unchanged while the source lives.
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  // The mapped file (file kind only; empty otherwise).
  const std::filesystem::path& file_path() const noexcept { return path_; }
  bool deletes_file_on_release() const noexcept { return delete_on_release_; }

 private:
  template <class T, class... Args>
  friend Ref<T> make_ref(Args&&... args);

  using Mapping = std::unique_ptr<const std::uint8_t, FileUnmapper>;

  StemSource() = default;
  explicit StemSource(SharedBytes shared);
  StemSource(Mapping mapping, std::filesystem::path path, bool delete_on_release);

  Kind kind_ = Kind::kEmpty;
  SharedBytes shared_;
  Mapping mapping_;
  std::filesystem::path path_;
  bool delete_on_release_ = false;
  std::span<const std::uint8_t> bytes_;
};

}  // namespace mirelon::core
