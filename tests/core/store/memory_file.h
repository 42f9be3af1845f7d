#pragma once
// An entry file held in memory, for the parser's tests and its fuzzer. It
// notes every read that reaches past the bytes it holds (the parser must
// never ask for one), and can fail reads in a range of offsets as a failing
// disk would.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "core/store/entry_io.h"

namespace mirelon::test {

class MemoryFile final : public core::RandomAccessFile {
 public:
  explicit MemoryFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // Reads at offsets in [from, to) fail with "Input/output error".
  void fail_reads(std::uint64_t from, std::uint64_t to) {
    fail_from_ = from;
    fail_to_ = to;
  }

  core::Result<std::size_t> read_at(std::span<std::uint8_t> buffer, std::uint64_t offset) const override {
    if (offset > bytes_.size() || buffer.size() > bytes_.size() - offset) read_outside_ = true;
    if (offset >= fail_from_ && offset < fail_to_) return core::fail("Input/output error");
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t count = std::min<std::size_t>(buffer.size(), bytes_.size() - offset);
    std::memcpy(buffer.data(), bytes_.data() + offset, count);
    return count;
  }

  // Whether any read asked for bytes past the end.
  bool read_outside() const { return read_outside_; }
  std::uint64_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t fail_from_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t fail_to_ = 0;
  mutable bool read_outside_ = false;
};

}  // namespace mirelon::test
