/*
 * Implements positional reads with pread, a loop that insists on a full read, and an output that
 * gathers small writes in a fixed buffer. Interrupted calls are retried, and other failures return
 * the errno text.
 */
#include "core/store/entry_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace mirelon::core {

Result<std::size_t> DescriptorFile::read_at(std::span<std::uint8_t> buffer, std::uint64_t offset) const {
  // An offset that off_t cannot express reads as end of file, which read_exact_at turns into
  // "unexpected end of file".
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::size_t{0};
  for (;;) {
    const ssize_t got = ::pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(errno_text(errno));
  }
}

Status read_exact_at(const RandomAccessFile& file, std::span<std::uint8_t> buffer, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // Keeps offset + done from wrapping past the largest 64-bit value.
    if (offset > std::numeric_limits<std::uint64_t>::max() - done) return fail("unexpected end of file");
    auto got = file.read_at(buffer.subspan(done), offset + done);
    if (!got) return fail(got.error());
    if (*got == 0) return fail("unexpected end of file");
    done += *got;
  }
  return {};
}

BufferedFileOutput::BufferedFileOutput(UniqueFd fd) : fd_(std::move(fd)) { buffer_.reserve(kBufferBytes); }

Status BufferedFileOutput::write(std::span<const std::uint8_t> bytes) {
  // With 1,000,000 bytes buffered, a write of 100,000 exceeds the 48,576 left, so the buffer is
  // flushed and the 100,000 are then buffered. A write of a whole buffer or more skips the copy.
  if (bytes.size() > kBufferBytes - buffer_.size()) {
    if (auto flushed = flush(); !flushed) return flushed;
    if (bytes.size() >= kBufferBytes) return write_through(bytes);
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

Status BufferedFileOutput::flush() {
  const Status written = write_through(buffer_);
  // The buffer is emptied even when the write failed.
  buffer_.clear();
  return written;
}

Status BufferedFileOutput::write_through(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    // write may take fewer bytes than asked; the rest goes out on the next turn.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace mirelon::core
