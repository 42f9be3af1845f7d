// parse_pcm_entry on any bytes: never a read outside the file, whatever its
// footer and index say, and never a crash, a leak or undefined behaviour.
// An entry that parses has its blocks decoded too, which must fail cleanly
// when they are not FLAC.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/store/flac_block_decoder.h"
#include "core/store/pcm_entry_format.h"
#include "tests/core/store/memory_file.h"

namespace {

// Decoding is far slower than parsing; a few blocks show what it does.
constexpr std::uint64_t kMaxDecodedBlocks = 16;

std::uint64_t footer_frames(const std::uint8_t* data, std::size_t size) {
  std::uint64_t frames = 0;
  for (std::size_t i = 0; i < 8; ++i) frames |= std::uint64_t{data[size - 16 + i]} << (8 * i);
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirelon::core;
  const mirelon::test::MemoryFile file(std::vector<std::uint8_t>(data, data + size));
  // The name's frame count: the footer's own, so that the later checks are
  // reached, except when the first byte is odd.
  std::uint64_t frames = size >= kPcmFooterBytes ? footer_frames(data, size) : 1;
  if (size > 0 && (data[0] & 1) != 0) frames += 1;

  const auto layout = parse_pcm_entry(file, size, frames);
  if (file.read_outside()) __builtin_trap();
  if (!layout) return 0;

  const std::vector<std::uint64_t>& index = layout->index;
  if (index.empty() || index.front() != 0 || index.back() + 8 * index.size() + kPcmFooterBytes != size ||
      !std::is_sorted(index.begin(), index.end())) {
    __builtin_trap();
  }
  FlacBlockReader reader(file, *layout);
  std::uint64_t delivered = 0;
  decode_flac_blocks(reader, 0, std::min(layout->blocks(), kMaxDecodedBlocks),
                     [&](std::uint64_t block, std::span<const std::int16_t> samples) {
                       if (block != delivered++ || samples.size() != 2 * layout->frames_in_block(block)) {
                         __builtin_trap();
                       }
                     });
  if (file.read_outside()) __builtin_trap();
  return 0;
}
