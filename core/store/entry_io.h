#pragma once
// The file operations of store entries: positional reads of an open entry
// (or of bytes in memory, for the tests and the fuzzer) and the buffered
// output of an entry being written. Failures are values with the system's
// text; nothing throws.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/cache/file_ops.h"

namespace mirelon::core {

// A file read at positions. Implementations are safe to read from several
// threads at once.
class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  // Reads at most buffer.size() bytes at `offset`; answers how many, 0 at the
  // end of the file.
  virtual Result<std::size_t> read_at(std::span<std::uint8_t> buffer, std::uint64_t offset) const = 0;
};

// An open file descriptor, read with pread.
class DescriptorFile final : public RandomAccessFile {
 public:
  explicit DescriptorFile(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  Result<std::size_t> read_at(std::span<std::uint8_t> buffer, std::uint64_t offset) const override;
  int descriptor() const noexcept { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// Reads exactly buffer.size() bytes at `offset`, repeating reads cut short;
// a read that gives no bytes first fails with "unexpected end of file".
Status read_exact_at(const RandomAccessFile& file, std::span<std::uint8_t> buffer, std::uint64_t offset);

// A file being written behind a buffer of kBufferBytes: one write call per
// full buffer. After a failure the file's content is undefined; the caller
// gives the file up.
class BufferedFileOutput {
 public:
  static constexpr std::size_t kBufferBytes = 1048576;

  // Allocates the buffer (throws std::bad_alloc like new).
  explicit BufferedFileOutput(UniqueFd fd);

  // Appends; fails with the system's text when a write fails.
  Status write(std::span<const std::uint8_t> bytes);
  // Writes out what the buffer holds.
  Status flush();

 private:
  Status write_through(std::span<const std::uint8_t> bytes);

  UniqueFd fd_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace mirelon::core
