/*
 * The store's streamed reader: it owns the open entry file and a block decoder. It serves frames
 * either by copying a range straight into a caller's buffer (load_chunk) or by decoding one whole
 * chunk into a slot (fill_slot). Both go through decode_flac_blocks under decoder_mutex_, as they
 * share the one decoder; the block callback gets each block's index and samples, and the reader
 * maps them onto frame positions. On destruction it adds its misses to the store-wide total and
 * releases its registry path.
 */
#include "core/store/streamed_pcm.h"

#include <algorithm>
#include <new>
#include <utility>

#include <fmt/format.h>

namespace mirelon::core {

// decoder_ is built from the members file_ and layout_, not the moved-from parameters; this works
// because both are declared, and so initialised, before decoder_.
StreamedPcm::StreamedPcm(DescriptorFile file, std::filesystem::path path, PcmEntryLayout layout,
                         std::uint64_t file_size, std::shared_ptr<PcmPathRegistry> registry,
                         SharedMissTotal miss_total)
    : StreamedFrames(layout.frames, layout.sample_rate),
      file_(std::move(file)),
      path_(std::move(path)),
      layout_(std::move(layout)),
      file_size_(file_size),
      registry_(std::move(registry)),
      miss_total_(std::move(miss_total)),
      decoder_(file_, layout_) {}

StreamedPcm::~StreamedPcm() {
  *miss_total_ += misses();
  registry_->release(path_);
  // The file, the slots' samples, the decoder and its buffers go with the members.
}

std::uint64_t StreamedPcm::load_chunk(std::uint64_t start, std::span<float> out) const {
  if (start >= frames()) return 0;
  const std::uint64_t first = start;
  // end is bounded by the room in out and by the entry's length: 1000 frames, start 900 and 400
  // floats give end 1000.
  const std::uint64_t end = start + std::min<std::uint64_t>(out.size() / 2, frames() - start);
  const std::uint64_t block_frames = layout_.block_frames;
  // Each decode call covers at most a chunk's worth of blocks, so the decoder lock is released
  // between calls.
  const std::uint64_t blocks_per_chunk = kChunkFrames / block_frames;
  std::uint64_t written = 0;
  auto copy_block = [&](std::uint64_t block, std::span<const std::int16_t> samples) {
    const std::uint64_t block_first = block * block_frames;
    const std::uint64_t from = std::max(block_first, start);
    // A block may begin before start or run past end; only the overlap is copied, with source
    // offsets from the block's first frame and targets from first.
    const std::uint64_t to = std::min(block_first + samples.size() / 2, end);
    for (std::uint64_t frame = from; frame < to; ++frame) {
      const std::size_t source = static_cast<std::size_t>(2 * (frame - block_first));
      const std::size_t target = static_cast<std::size_t>(2 * (frame - first));
      out[target] = pcm_sample_to_float(samples[source]);
      out[target + 1] = pcm_sample_to_float(samples[source + 1]);
    }
    // Set after each block, so after a failed block it still marks the end of the last block
    // copied.
    written = to - first;
  };
  while (start < end) {
    const std::uint64_t first_block = start / block_frames;
    const std::uint64_t end_block =
        std::min(end / block_frames + (end % block_frames != 0 ? 1 : 0), first_block + blocks_per_chunk);
    bool decoded = false;
    {
      const std::lock_guard lock(decoder_mutex_);
      decoded = decode_flac_blocks(decoder_, first_block, end_block, copy_block);
    }
    if (!decoded) break;
    // The next round starts at the first frame of the first block not yet decoded.
    start = end_block * block_frames;
  }
  return written;
}

Status StreamedPcm::fill_slot(std::size_t slot, std::uint64_t chunk) const {
  ChunkSlots& table = slots();
  if (slot >= table.size()) return fail(fmt::format("no slot {}", slot));
  // The chunk count is ceil(frames / kChunkFrames).
  if (chunk >= frames() / kChunkFrames + (frames() % kChunkFrames != 0 ? 1 : 0)) {
    return fail(fmt::format("no chunk {}", chunk));
  }
  const std::uint64_t chunk_first = chunk * kChunkFrames;
  // Checked before allocating so a taken slot costs no decoding.
  if (table[slot].samples() != nullptr) return fail(fmt::format("slot {} holds a chunk", slot));

  // The last chunk may be shorter than kChunkFrames.
  const std::uint64_t chunk_frames = std::min(kChunkFrames, frames() - chunk_first);
  std::unique_ptr<std::int16_t[]> samples(new (std::nothrow) std::int16_t[2 * chunk_frames]);
  if (samples == nullptr) return fail("out of memory");
  const std::uint64_t block_frames = layout_.block_frames;
  const std::uint64_t first_block = chunk_first / block_frames;
  // Clamped to the entry's blocks so the last chunk stops at the final block.
  const std::uint64_t end_block = std::min(layout_.blocks(), first_block + kChunkFrames / block_frames);
  bool decoded = false;
  {
    const std::lock_guard lock(decoder_mutex_);
    decoded = decode_flac_blocks(decoder_, first_block, end_block,
                                 [&](std::uint64_t block, std::span<const std::int16_t> block_samples) {
                                   // Offsets are relative to the chunk's first frame.
                                   std::copy(block_samples.begin(), block_samples.end(),
                                             samples.get() + 2 * (block * block_frames - chunk_first));
                                 });
  }
  if (!decoded) return fail(fmt::format("chunk {} does not decode", chunk));
  // fill may still refuse; that is reported with the same text as the early check.
  if (!table[slot].fill(chunk_tag(chunk), std::move(samples))) {
    return fail(fmt::format("slot {} holds a chunk", slot));
  }
  return {};
}

const StreamedPcm* streamed_pcm(const PcmSource& source) noexcept {
  // Null both when streamed() is null and when it is some other StreamedFrames type.
  return dynamic_cast<const StreamedPcm*>(source.streamed());
}

}  // namespace mirelon::core
